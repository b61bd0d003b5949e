// The stop table: the bytes the host, the saved state and the editor read, and the per-stop
// facts the rest of the engine relies on.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pipe_model.hpp"
#include "stop_table.hpp"

namespace kantorel {
namespace {

std::string hexBytes(const char* text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
        if (!out.empty()) out += ' ';
        out += digits[*c >> 4];
        out += digits[*c & 15];
    }
    return out;
}

// The texts with letters outside ASCII, byte for byte: a source saved in another encoding or a
// look-alike character (a Latin "l" for "ł", a "2/3" for U+2154) would change what hosts show.
TEST(StopTable, NonAsciiTextsAreExactUtf8) {
    struct Case {
        int stop;
        bool footage;
        const char* hex;
    };
    const Case cases[] = {
        {1, false, "50 72 79 6E 63 79 70 61 C5 82"},     // Pryncypał
        {3, false, "53 61 6C 69 63 6A 6F 6E 61 C5 82"},  // Salicjonał
        {9, false, "54 72 C4 85 62 6B 61"},              // Trąbka
        {10, false, "4F 62 C3 B3 6A"},                   // Obój
        {6, true, "32 E2 85 94 27"},                     // 2⅔'
        {0, true, "31 36 27"},                           // 16'
        {8, true, "49 49 49"},                           // III
    };
    for (const Case& c : cases) {
        const StopSpec& row = kStopTable[c.stop];
        EXPECT_EQ(hexBytes(c.footage ? row.footage : row.name), c.hex) << "stop " << c.stop;
    }
}

// Symbols become parameter symbols and seed the pan offsets: lower-case ASCII, unique. Display
// names (name, blank, footage) must be unique too, or two parameters would look alike.
TEST(StopTable, SymbolsAndDisplayNamesAreUnique) {
    std::set<std::string> symbols;
    std::set<std::string> displayNames;
    for (const StopSpec& row : kStopTable) {
        for (const char* c = row.symbol; *c != 0; ++c)
            EXPECT_TRUE((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) << row.symbol;
        symbols.insert(row.symbol);
        displayNames.insert(std::string(row.name) + " " + row.footage);
    }
    EXPECT_EQ(symbols.size(), kStopTable.size());
    EXPECT_EQ(displayNames.size(), kStopTable.size());
    EXPECT_STREQ(kStopTable[5].symbol, "flet4");
    EXPECT_STREQ(kStopTable[15].symbol, "flet2");
}

// Every row names a model that exists, and only Subbas is limited (to 54).
TEST(StopTable, ModelsExistAndOnlySubbasHasAKeyLimit) {
    for (int stop = 0; stop < kStopCount; ++stop) {
        const StopSpec& row = kStopTable[stop];
        EXPECT_NO_THROW(modelFor(row.modelLetter)) << "stop " << stop;
        EXPECT_EQ(row.keyLimit, stop == 11 ? 54 : 0) << "stop " << stop;
    }
    EXPECT_STREQ(kStopTable[11].name, "Subbas");
}

}  // namespace
}  // namespace kantorel
