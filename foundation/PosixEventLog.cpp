#include "foundation/PosixEventLog.h"

#include "foundation/PlatformDefaults.h"
#include "foundation/ProductInfo.h"

#include <wx/strconv.h>

#include <cstdio>
#include <ctime>
#include <syslog.h>

namespace {
// openlog keeps the pointer, so the identity must live as long as the process.
const char* const SYSLOG_IDENTITY = PRODUCT_NAME;
} // namespace

PosixEventLog::PosixEventLog() {
    openlog(SYSLOG_IDENTITY, LOG_CONS, 0);
}

void PosixEventLog::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) {
    // Strict UTF-8; a message that cannot be converted is sent empty.
    const wxScopedCharBuffer utf8 = message.mb_str(wxMBConvStrictUTF8());
    const char* text = utf8.data() ? utf8.data() : "";

    if (PlatformDefaults::isAndroid) {
        char timeText[64];
        const std::time_t now = std::time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        if (std::strftime(timeText, sizeof timeText, "%c", &local) == 0)
            timeText[0] = '\0';
        std::printf("%s: %s\n", timeText, text);
        return;
    }
    writeSystemLog(LOG_ALERT, text);
}

void PosixEventLog::writeSystemLog(int priority, const char* text) {
    syslog(priority, "%s", text);
}
