#pragma once
// Small exports of PLC engineering tools, written from their public formats.
#include <cstddef>
#include <string>

namespace velquor::test {

// UTF-16 of ASCII and Latin-1 text, with a byte-order mark.
inline std::string utf16(const std::string& utf8, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned cp = static_cast<unsigned char>(utf8[i]);
        if (cp >= 0xC0) cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
        const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// A GX Works3 global label export (PLCopen TC6 XML) of a project of `plc_type` with the given
// <variable> elements; `encoding` is the one the declaration names.
inline std::string gx_works3_labels(const std::string& plc_type, const std::string& variables,
                                    const std::string& encoding = "UTF-8") {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n"
           "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\">\n"
           "<contentHeader name=\"p\"><addData><data name=\"x\"><projectPlcType name=\"" + plc_type +
           "\"/></data></addData></contentHeader>\n"
           "<instances><configurations><configuration name=\"c\"><globalVars>\n" + variables +
           "</globalVars></configuration></configurations></instances>\n</project>\n";
}

}  // namespace velquor::test
