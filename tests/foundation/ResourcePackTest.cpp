// The embedded resource pack: names, text decoding, and the icons as PNG
// files of the required size and pixel format.
#include "foundation/ResourcePack.h"
#include "harness/BuildPaths.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Holds the embedded pack against the resource files on disk and takes the returned content apart:
// text is compared as decoded characters, the XRC is parsed as XML, and the icons are walked chunk
// by chunk. A binary resource comes back as a wxString with one character per byte, so bytesOf
// turns it into a plain byte string first. On that string be32 and crc32 read the PNG structure,
// and the icons table says what each picture has to be.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The resource's 8-bit ISO-8859-1 form: the bytes that the pack holds.
std::string bytesOf(const wxString& resource) {
    std::string out;
    out.reserve(resource.length());
    for (wxUniChar c : resource) {
        // A character of 256 or more cannot stand for one byte. It is reported here because the
        // cast below would silently drop its high bits.
        EXPECT_LT(c.GetValue(), 256u);
        out.push_back(static_cast<char>(c.GetValue()));
    }
    return out;
}

// Reads four bytes, most significant first, as PNG stores its integers: 00 00 00 80 gives 128. The
// caller makes sure that pos + 3 lies inside the string. Going through uint8_t keeps a byte such
// as 0x89 from being sign-extended where char is signed.
uint32_t be32(const std::string& s, size_t pos) {
    return (uint32_t(uint8_t(s[pos])) << 24) | (uint32_t(uint8_t(s[pos + 1])) << 16) |
           (uint32_t(uint8_t(s[pos + 2])) << 8) | uint32_t(uint8_t(s[pos + 3]));
}

// The CRC-32 of the PNG format, worked out bit by bit without a table. The register starts with
// all bits set and is inverted at the end, so empty data gives 0. 0xEDB88320 is the polynomial in
// reflected bit order, hence the shifts to the right.
uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

struct IconSpec {
    const char* name;
    // Width and height alike: the test compares both IHDR fields with this one number.
    uint32_t size;
    uint8_t colourType; // 6 RGBA, 4 grey with alpha
};

// The icon test runs over this table alone, so an icon without a row here is not checked.
const IconSpec icons[] = {
    {"usb.png", 128, 6},           {"usb_vert1.png", 128, 6},        {"usb_vert2.png", 128, 6},
    {"usb_vert3.png", 128, 6},     {"bullet_red.png", 16, 6},        {"bullet_orange.png", 16, 6},
    {"bullet_green.png", 16, 6},   {"lock_yellow.png", 16, 6},       {"star.png", 16, 6},
    {"webcam.png", 16, 6},         {"iphone.png", 16, 6},            {"mass_storage.png", 16, 4},
    {"printer.png", 16, 6},        {"bluetooth.png", 16, 6},         {"keyboard.png", 16, 6},
    {"mouse.png", 16, 6},          {"connect.png", 16, 6},           {"audio.png", 16, 6},
    {"monitor_link.png", 16, 6},   {"smartcard.png", 16, 6},         {"sign-error-icon.png", 24, 6},
    {"sign-warning-icon.png", 24, 6}, {"sign-info-icon.png", 24, 6},
};

} // namespace

TEST(ResourcePack, PngComesBackByteForByteAsTheBuiltFile) {
    const wxString usb = getResource("usb.png");
    const std::string file = readFile(std::string(HARLUNE_BINARY_DIR) + "/resources/icons/usb.png");
    // readFile answers a file it cannot open with an empty string; stopping here keeps the
    // comparison from passing on two empty strings.
    ASSERT_FALSE(file.empty());
    // The length counts characters, so it equals the file size only if each byte became exactly
    // one character.
    EXPECT_EQ(usb.length(), file.size());
    EXPECT_EQ(bytesOf(usb), file);
}

TEST(ResourcePack, NamesAreExactAndCaseSensitive) {
    EXPECT_TRUE(getResource("USB.PNG").empty());
    EXPECT_TRUE(getResource("Usb.png").empty());
    EXPECT_TRUE(getResource("nothing.png").empty());
    EXPECT_TRUE(getResource("").empty());
    EXPECT_TRUE(getResource("usb.png ").empty());
}

TEST(ResourcePack, TextResourcesAreDecodedFromUtf8) {
    const wxString language = getResource("language.txt");
    const std::string file = readFile(std::string(HARLUNE_SOURCE_DIR) + "/resources/language.txt");
    // Encoding the text back to UTF-8 has to give the file again, so decoding may neither lose a
    // character nor change a line end.
    EXPECT_EQ(std::string(language.utf8_str()), file);
    // A text with characters outside Latin-1 arrives as characters, not bytes.
    EXPECT_NE(language.find(wxString::FromUTF8("自动查找集线器")), wxString::npos);

    const wxString license = getResource("license.txt");
    EXPECT_NE(license.find("Harlune"), wxString::npos);
    EXPECT_EQ(std::string(license.utf8_str()),
              readFile(std::string(HARLUNE_SOURCE_DIR) + "/resources/license.txt"));
}

TEST(ResourcePack, XrcHoldsTheTopLevelObjectsInOrder) {
    const wxString xrc = getResource("UserInterface.xrc");
    ASSERT_FALSE(xrc.empty());
    EXPECT_NE(xrc.find("\r\n"), wxString::npos);
    tinyxml2::XMLDocument doc;
    // Parse copies the text into the document, so the temporary UTF-8 buffer may go away after
    // this statement.
    ASSERT_EQ(doc.Parse(xrc.utf8_str().data()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "resource");
    EXPECT_STREQ(root->Attribute("xmlns"), "http://www.wxwidgets.org/wxxrc");
    EXPECT_STREQ(root->Attribute("version"), "2.3.0.1");

    const std::vector<std::string> expected = {
        "mainFrame",          "RootMenu",          "ServerMenu",          "DeviceMenu",
        "aboutDialog",        "settingsDialog",    "hotKeysDialog",       "specifyHubsDialog",
        "reverseClientsDialog", "manageIgnoresDialog", "customLogViewer", "saveablePasswordDialog",
        "serverPropertiesDialog", "devicePropertiesDialog", "ListMsgBox"};
    std::vector<std::string> names;
    // Only direct children of the root are gathered; nested objects are not listed. An object
    // without a name enters as an empty string and shows up as a difference in the comparison.
    for (auto* e = root->FirstChildElement("object"); e; e = e->NextSiblingElement("object"))
        names.push_back(e->Attribute("name") ? e->Attribute("name") : "");
    EXPECT_EQ(names, expected);

    // The main frame holds the tree control.
    const auto* frame = root->FirstChildElement("object");
    EXPECT_NE(xrc.find("name=\"treeCtrl\""), wxString::npos);
    EXPECT_STREQ(frame->Attribute("class"), "wxFrame");
}

TEST(ResourcePack, IconsArePngsOfTheirSizeAndFormat) {
    for (const IconSpec& spec : icons) {
        SCOPED_TRACE(spec.name);
        const std::string png = bytesOf(getResource(spec.name));
        // 8 bytes of signature, 25 of IHDR chunk (12 + 13) and 12 of an empty IEND; a picture
        // needs image data on top of that.
        ASSERT_GT(png.size(), 8u + 25u + 12u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

        // Walk the chunks: each CRC must hold; IHDR first, IEND last.
        size_t pos = 8;
        std::vector<std::string> types;
        std::string ihdr;
        // A chunk takes 12 bytes besides its body: length, type and CRC, 4 each. The condition
        // keeps the length read inside the data.
        while (pos + 12 <= png.size()) {
            const uint32_t len = be32(png, pos);
            // The length comes from the data itself, so it has to fit before the body and the CRC
            // are read with it.
            ASSERT_LE(pos + 12 + len, png.size());
            const std::string typeAndBody = png.substr(pos + 4, 4 + len);
            // The CRC covers the type and the body but not the length field, which is why the two
            // are cut out as one string.
            EXPECT_EQ(crc32(typeAndBody), be32(png, pos + 8 + len));
            types.push_back(typeAndBody.substr(0, 4));
            if (types.back() == "IHDR")
                ihdr = typeAndBody.substr(4);
            pos += 12 + len;
        }
        // Fewer than 12 bytes left over end the loop quietly; this check catches them.
        EXPECT_EQ(pos, png.size());
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types.back(), "IEND");
        // With 13 bytes certain, the fixed offsets below are in range: width at 0, height at 4,
        // then one byte each from 8 to 12.
        ASSERT_EQ(ihdr.size(), 13u);
        EXPECT_EQ(be32(ihdr, 0), spec.size);
        EXPECT_EQ(be32(ihdr, 4), spec.size);
        EXPECT_EQ(uint8_t(ihdr[8]), 8) << "bits per channel";
        EXPECT_EQ(uint8_t(ihdr[9]), spec.colourType);
        EXPECT_EQ(uint8_t(ihdr[12]), 0) << "not interlaced";
    }
}
