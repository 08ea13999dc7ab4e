// The text API's command table: one row per command, in the order in which
// HELP lists them (commands without help last). A request's first field,
// trimmed and upper-cased, must equal a row's word exactly.
#include "core/IPCServer.h"

namespace {
// Names for the bare booleans of the table, which is filled by position. This one goes in the
// sixth column, next to the usage text it speaks of. Among the rows that HELP lists, only GET
// CLIENT STATE has !quoted; the rows without help write a plain false, as they have no usage text
// to quote.
constexpr bool quoted = true;
// Goes in the last column, right after the quoted one. Both are bool, so swapping them still
// compiles and would quietly change both properties of the row. Four rows wait: USE, STOP USING,
// LIST REVERSE and GET IGNORE LIST. STOP USING ALL and STOP USING ALL LOCAL do not, although they
// resemble STOP USING.
constexpr bool waits = true;
} // namespace

// Words must be in upper case, or no request could equal them. As the whole first field has to
// match, words may begin alike: "STOP USING ALL,host" has the field "STOP USING ALL" and cannot
// reach STOP USING, whichever row comes first. In the same way "REVERSE ON" is a command of its
// own, not REVERSE with an argument. A help text holds a %s exactly where the toggle column names
// a setting, as with AUTOFIND and "/General/AutoFind"; keep the two together. A row without help
// has no toggle or usage either.
const IPCServer::Command IPCServer::commands[] = {
    // word, handler, help, toggle, usage, quoted usage, waits for an outcome
    {"LIST", &IPCServer::cmdList, "List devices", nullptr, "LIST", quoted, false},
    {"GET CLIENT STATE", &IPCServer::cmdGetClientState, "Get the detailed full client state as an XML Document",
     nullptr, "GET CLIENT STATE", !quoted, false},
    {"USE", &IPCServer::cmdUse, "Use a device", nullptr, "USE,<address>[,password]", quoted, waits},
    {"STOP USING", &IPCServer::cmdStopUsing, "Stop using a device", nullptr, "STOP USING,<address>", quoted, waits},
    {"STOP USING ALL", &IPCServer::cmdStopUsingAll, "Stop using all devices on all clients", nullptr,
     "STOP USING ALL[,<address>[:port] | <Ondrel address>]", quoted, false},
    {"STOP USING ALL LOCAL", &IPCServer::cmdStopUsingAllLocal, "Stop using all devices just for this client", nullptr,
     "STOP USING ALL LOCAL", quoted, false},
    {"DEVICE INFO", &IPCServer::cmdDeviceInfo, "Device Information", nullptr, "DEVICE INFO,<address>", quoted, false},
    {"SERVER INFO", &IPCServer::cmdServerInfo, "Server Information", nullptr, "SERVER INFO,<server name>", quoted,
     false},
    {"DEVICE RENAME", &IPCServer::cmdDeviceRename, "Set device nickname", nullptr,
     "DEVICE RENAME,<address>,<nickname>", quoted, false},
    {"SERVER RENAME", &IPCServer::cmdServerRename, "Rename server", nullptr,
     "SERVER RENAME,<hubaddress:port>,<new name>", quoted, false},
    {"AUTO USE ALL", &IPCServer::cmdAutoUseAll, "Turn auto-use all devices %s", "/AutoShare/All", "AUTO USE ALL",
     quoted, false},
    {"AUTO USE HUB", &IPCServer::cmdAutoUseHub, "Turn Auto-use all devices on this hub on/off", nullptr,
     "AUTO USE HUB,<server name>", quoted, false},
    {"AUTO USE PORT", &IPCServer::cmdAutoUsePort, "Turn Auto-use any device on this port on/off", nullptr,
     "AUTO USE PORT,<address>", quoted, false},
    {"AUTO USE DEVICE", &IPCServer::cmdAutoUseDevice, "Turn Auto-use this device on any port on/off", nullptr,
     "AUTO USE DEVICE,<address>", quoted, false},
    {"AUTO USE DEVICE PORT", &IPCServer::cmdAutoUseDevicePort, "Turn Auto-use this device on this port on/off",
     nullptr, "AUTO USE DEVICE PORT,<address>", quoted, false},
    {"AUTO USE CLEAR ALL", &IPCServer::cmdAutoUseClearAll, "Clear all auto-use settings", nullptr,
     "AUTO USE CLEAR ALL", quoted, false},
    {"MANUAL HUB ADD", &IPCServer::cmdManualHubAdd, "Specify server to connect to", nullptr,
     "MANUAL HUB ADD,<address>[:port] | <Ondrel address>", quoted, false},
    {"MANUAL HUB REMOVE", &IPCServer::cmdManualHubRemove, "Remove a manually specified hub", nullptr,
     "MANUAL HUB REMOVE,<address>[:port] | <Ondrel address>", quoted, false},
    {"MANUAL HUB REMOVE ALL", &IPCServer::cmdManualHubRemoveAll, "Remove all manually specified hubs", nullptr,
     "MANUAL HUB REMOVE ALL", quoted, false},
    {"ADD REVERSE", &IPCServer::cmdAddReverse, "Add a reverse client to the server", nullptr,
     "ADD REVERSE,<server serial>,<client address[:port]>", quoted, false},
    {"REMOVE REVERSE", &IPCServer::cmdRemoveReverse, "Remove a reverse client from the server", nullptr,
     "REMOVE REVERSE,<server serial>,<client address[:port]>", quoted, false},
    {"LIST REVERSE", &IPCServer::cmdListReverse, "List all reverse clients", nullptr, "LIST REVERSE,<server serial>",
     quoted, waits},
    {"MANUAL HUB LIST", &IPCServer::cmdManualHubList, "List manually specified hubs", nullptr, "MANUAL HUB LIST",
     quoted, false},
    {"CLEAR LOG", &IPCServer::cmdClearLog, "Clear client log", nullptr, "CLEAR LOG", quoted, false},
    {"CUSTOM EVENT", &IPCServer::cmdCustomEvent, "Set a custom device event", nullptr,
     "CUSTOM EVENT,<address>,<event>", quoted, false},
    {"AUTOFIND", &IPCServer::cmdAutoFind, "Turn auto-find %s", "/General/AutoFind", "AUTOFIND", quoted, false},
    {"REVERSE", &IPCServer::cmdReverse, "Turn reverse lookup %s", "/General/ReverseLookup", "REVERSE", quoted, false},
    {"SSLREVERSE", &IPCServer::cmdSSLReverse, "Turn reverse SSL lookup %s", "/General/SSLReverseLookup",
     "SSLREVERSE", quoted, false},
    {"EXIT", &IPCServer::cmdExit, "Shutdown the client", nullptr, "EXIT", quoted, false},
    {"HELP", &IPCServer::cmdHelp, "Help", nullptr, "HELP", quoted, false},

    // Not listed by HELP.
    {"IS SERVICE", &IPCServer::cmdIsService, nullptr, nullptr, nullptr, false, false},
    {"SHOW", &IPCServer::cmdShow, nullptr, nullptr, nullptr, false, false},
    {"VERSION", &IPCServer::cmdVersion, nullptr, nullptr, nullptr, false, false},
    {"REVERSE ON", &IPCServer::cmdReverseOn, nullptr, nullptr, nullptr, false, false},
    {"REVERSE OFF", &IPCServer::cmdReverseOff, nullptr, nullptr, nullptr, false, false},
    {"SSLREVERSE ON", &IPCServer::cmdSSLReverseOn, nullptr, nullptr, nullptr, false, false},
    {"SSLREVERSE OFF", &IPCServer::cmdSSLReverseOff, nullptr, nullptr, nullptr, false, false},
    {"CONFIG_WRITE_STRING", &IPCServer::cmdConfigWriteString, nullptr, nullptr, nullptr, false, false},
    {"CONFIG_WRITE_BOOL", &IPCServer::cmdConfigWriteBool, nullptr, nullptr, nullptr, false, false},
    {"CONFIG_WRITE_INT", &IPCServer::cmdConfigWriteInt, nullptr, nullptr, nullptr, false, false},
    {"CONFIG_READ_STRING", &IPCServer::cmdConfigReadString, nullptr, nullptr, nullptr, false, false},
    {"CONFIG_READ_LONG", &IPCServer::cmdConfigReadLong, nullptr, nullptr, nullptr, false, false},
    {"CONFIG_READ_INT", &IPCServer::cmdConfigReadLong, nullptr, nullptr, nullptr, false, false},
    {"CONFIG_READ_BOOL", &IPCServer::cmdConfigReadBool, nullptr, nullptr, nullptr, false, false},
    {"EVT", &IPCServer::cmdEvt, nullptr, nullptr, nullptr, false, false},
    // A server's ignore list for the front end, answered when it arrives.
    {"GET IGNORE LIST", &IPCServer::cmdGetIgnoreList, nullptr, nullptr, nullptr, false, waits},
    {"GET_CONNECTION_IP_AS_STRING", &IPCServer::cmdGetConnectionIpAsString, nullptr, nullptr, nullptr, false, false},
    {"GET_SSL_PEER_INFO_STRING", &IPCServer::cmdGetSslPeerInfoString, nullptr, nullptr, nullptr, false, false},
    {"DELETE_CONFIG_ON_EXIT", &IPCServer::cmdDeleteConfigOnExit, nullptr, nullptr, nullptr, false, false},
};

// Taken from the table itself, so adding or removing a row needs no second edit. With the present
// 49 rows the valid indexes are 0 to 48, the first 30 being those with help. The table has no
// closing empty row, so a loop over it has to stop at this count. The definition must stay below
// the table in this file, because sizeof needs the array's full size, which the list of rows
// fixes. It is a constant expression, so the value is already set before any start-up code runs.
const size_t IPCServer::COMMAND_COUNT = sizeof(commands) / sizeof(commands[0]);
