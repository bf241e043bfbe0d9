#include "comms/tag_import_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "core/outside_file.h"

namespace velquor {

namespace {

constexpr std::size_t SAMPLE_CHARACTERS = 4096;
constexpr std::array<char, 3> CANDIDATE_DELIMITERS{',', '\t', ';'};  // also the order of preference

// Bytes of the first `n` UTF-8 characters of `text`.
std::size_t bytes_of_characters(std::string_view text, std::size_t n) {
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++chars;
    }
    return i;
}

std::vector<std::string_view> sample_lines(std::string_view sample, bool truncated) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (sample[i] != '\r' && sample[i] != '\n') continue;
        lines.push_back(sample.substr(start, i - start));
        if (sample[i] == '\r' && i + 1 < sample.size() && sample[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // The last line of a cut sample is partial: it says nothing about the field count.
    if (start < sample.size() && !(truncated && !lines.empty())) lines.push_back(sample.substr(start));
    std::erase_if(lines, [](std::string_view l) { return l.find_first_not_of(" \t") == std::string_view::npos; });
    return lines;
}

std::size_t count_outside_quotes(std::string_view line, char delimiter, char quote) {
    std::size_t n = 0;
    bool quoted = false;
    for (char c : line) {
        if (c == quote) quoted = !quoted;
        else if (c == delimiter && !quoted) ++n;
    }
    return n;
}

// Fields wrapped in `quote`: at a line start or after a delimiter, closed before a delimiter or
// the line end.
std::size_t wrapped_fields(const std::vector<std::string_view>& lines, char quote) {
    std::size_t n = 0;
    for (std::string_view line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const bool field_start = i == 0 || std::find(CANDIDATE_DELIMITERS.begin(), CANDIDATE_DELIMITERS.end(),
                                                         line[i - 1]) != CANDIDATE_DELIMITERS.end();
            if (line[i] != quote || !field_start) continue;
            const std::size_t close = line.find(quote, i + 1);
            if (close == std::string_view::npos) break;
            const bool field_end = close + 1 == line.size() || std::find(CANDIDATE_DELIMITERS.begin(),
                                                                          CANDIDATE_DELIMITERS.end(),
                                                                          line[close + 1]) != CANDIDATE_DELIMITERS.end();
            if (field_end) ++n;
            i = close;
        }
    }
    return n;
}

}  // namespace

std::string read_import_file(const std::filesystem::path& path) {
    try {
        return read_outside_file(path, MAX_IMPORT_FILE_BYTES);
    } catch (const OutsideFileError& e) {
        if (e.kind() == OutsideFileError::Kind::TooLarge)
            throw TagImportError("'" + path.filename().string() + "' is too large to import (more than " +
                                 std::to_string(MAX_IMPORT_FILE_BYTES / (1024 * 1024)) + " MB)");
        throw TagImportError("Cannot open '" + path.string() + "': " + e.reason());
    }
}

void require_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        bool ok = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) ok = !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (!ok) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", c);
            throw TagImportError("The file is not UTF-8 text: line " + std::to_string(line_of_offset(text, i)) +
                                 " has the byte " + hex + " that does not decode (save the file as UTF-8)");
        }
        i += len;
    }
}

CsvDialect sniff_csv_dialect(std::string_view sample) {
    const std::size_t cut = bytes_of_characters(sample, SAMPLE_CHARACTERS);
    const bool truncated = cut < sample.size();
    const auto lines = sample_lines(sample.substr(0, cut), truncated);
    CsvDialect d;
    if (lines.empty()) return d;
    if (wrapped_fields(lines, '"') == 0 && wrapped_fields(lines, '\'') > 0) d.quote = '\'';

    struct Score {
        double share = 0;
        std::size_t count = 0;
    };
    std::optional<std::pair<char, Score>> best;
    for (char delimiter : CANDIDATE_DELIMITERS) {
        std::map<std::size_t, std::size_t> frequency;
        for (std::string_view line : lines) ++frequency[count_outside_quotes(line, delimiter, d.quote)];
        // The most common count per line; of equally common ones the larger.
        std::size_t modal = 0, seen = 0;
        for (const auto& [count, lines_with] : frequency) {
            if (lines_with >= seen) modal = count, seen = lines_with;
        }
        const Score s{static_cast<double>(seen) / static_cast<double>(lines.size()), modal};
        if (modal == 0 || s.share < 0.9) continue;
        // The most consistent wins; then the one with more fields; then the order of preference.
        if (!best || s.share > best->second.share ||
            (s.share == best->second.share && s.count > best->second.count)) {
            best = std::make_pair(delimiter, s);
        }
    }
    if (best) d.delimiter = best->first;
    else d.quote = '"';
    return d;
}

std::vector<CsvRecord> parse_csv_records(std::string_view text, const CsvDialect& dialect) {
    enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };
    std::vector<CsvRecord> records;
    CsvRecord current;
    std::string field;
    State state = State::StartRecord;
    std::int64_t line = 1;

    auto end_field = [&] {
        current.cells.push_back(std::move(field));
        field.clear();
    };
    auto end_record = [&] {
        records.push_back(std::move(current));
        current = CsvRecord{};
        state = State::StartRecord;
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool newline = c == '\r' || c == '\n';
        // CR LF is one line end.
        const bool line_end = c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
        switch (state) {
        case State::StartRecord:
            current.line = line;
            if (newline) {
                if (line_end) {
                    records.push_back(CsvRecord{{}, line});
                    current = CsvRecord{};
                }
                break;
            }
            state = State::StartField;
            [[fallthrough]];
        case State::StartField:
            if (c == dialect.quote) {
                state = State::InQuoted;
            } else if (c == dialect.delimiter) {
                end_field();
            } else if (newline) {
                if (line_end) {
                    end_field();
                    end_record();
                }
            } else {
                field.push_back(c);
                state = State::InField;
            }
            break;
        case State::InField:
            if (c == dialect.delimiter) {
                end_field();
                state = State::StartField;
            } else if (newline) {
                if (line_end) {
                    end_field();
                    end_record();
                }
            } else {
                field.push_back(c);
            }
            break;
        case State::InQuoted:
            if (c == dialect.quote) state = State::QuoteInQuoted;
            else field.push_back(c);
            break;
        case State::QuoteInQuoted:
            if (c == dialect.quote) {
                field.push_back(c);
                state = State::InQuoted;
            } else if (c == dialect.delimiter) {
                end_field();
                state = State::StartField;
            } else if (newline) {
                if (line_end) {
                    end_field();
                    end_record();
                }
            } else {
                field.push_back(c);
                state = State::InField;
            }
            break;
        }
        if (line_end) ++line;
    }
    if (state != State::StartRecord) {
        end_field();
        records.push_back(std::move(current));
    }
    return records;
}

std::vector<CsvRecord> read_csv_file(const std::filesystem::path& path) {
    std::string data = read_import_file(path);
    std::string_view text = data;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    require_utf8(text);
    return parse_csv_records(text, sniff_csv_dialect(text));
}

}  // namespace velquor
