/*
 * Turns Markdown into one HTML page that carries its style sheet and pictures inside it. The text
 * is split into lines and walked once; each line goes to the first block form that fits, from
 * blank line, code fence, heading, picture, table and list down to plain paragraph text. Paragraph
 * lines gather until a blank line or another block flushes them. Text inside the blocks, except
 * code, passes through inline_html, which escapes what is not markup.
 */
#include "guide_markdown.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ombrel::guide {

namespace {

// Goes into the page's style element as it stands, without escaping. The page rules act in print:
// a heading stays with the text after it, and table rows and figures are not split between pages.
const char* const STYLE = R"(
@page { size: A4; margin: 18mm 16mm; }
body { font-family: "DejaVu Sans", "Segoe UI", sans-serif; font-size: 10.5pt; color: #202020; line-height: 1.45; }
h1 { font-size: 22pt; color: #007acc; border-bottom: 2px solid #007acc; padding-bottom: 4px; }
h2 { font-size: 15pt; color: #2b2b2b; margin-top: 22px; border-bottom: 1px solid #cccccc; page-break-after: avoid; }
h3 { font-size: 12pt; color: #2b2b2b; page-break-after: avoid; }
code, pre { font-family: "DejaVu Sans Mono", monospace; font-size: 9pt; background: #f2f2f2; }
pre { padding: 6px 8px; border-left: 3px solid #007acc; white-space: pre-wrap; }
table { border-collapse: collapse; width: 100%; margin: 8px 0; page-break-inside: auto; }
th, td { border: 1px solid #bbbbbb; padding: 4px 6px; text-align: left; vertical-align: top; }
th { background: #3c3f41; color: #ffffff; }
tr { page-break-inside: avoid; }
figure { margin: 10px 0; text-align: center; page-break-inside: avoid; }
figure img { max-width: 100%; border: 1px solid #888888; }
figcaption { font-size: 9pt; color: #555555; }
)";

// Packs three bytes into 24 bits and writes them as four letters of 6 bits each: "Man" gives
// "TWFu". One or two bytes left over are padded with "=" to four: "M" gives "TQ==" and "Ma" gives
// "TWE=".
std::string base64(const std::string& bytes) {
    static const char* const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round to a huge number for fewer than
    // two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte such as 0xFF would turn negative and its
        // sign bits would run over the neighbouring bytes.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A text shorter than the prefix is just unequal, since substr stops at its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The result is a view into the caller's text, which must outlive it. The "\r" is cut at the end
// because lines with Windows endings still carry it after getline.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Inline markup of one run of text: `code`, **bold**, *italic*, [text](address).
std::string inline_html(std::string_view text) {
    // Looks for an opening mark at each position and, if its closing mark exists, takes the whole
    // span at once. Code is only escaped, so marks inside it stay as typed; bold, italic and link
    // texts go through this function again, each time with a shorter text, so the recursion ends.
    // "**" has to be tested before "*", or bold would be read as italic.
    std::string out;
    size_t i = 0;
    const auto closing = [&](std::string_view mark, size_t from) { return text.find(mark, from); };
    while (i < text.size()) {
        if (text[i] == '`') {
            const size_t end = closing("`", i + 1);
            if (end != std::string_view::npos) {
                out += "<code>" + escape_html(std::string(text.substr(i + 1, end - i - 1))) + "</code>";
                i = end + 1;
                continue;
            }
        } else if (starts_with(text.substr(i), "**")) {
            const size_t end = closing("**", i + 2);
            if (end != std::string_view::npos) {
                out += "<strong>" + inline_html(text.substr(i + 2, end - i - 2)) + "</strong>";
                i = end + 2;
                continue;
            }
        } else if (text[i] == '*') {
            const size_t end = closing("*", i + 1);
            if (end != std::string_view::npos && end > i + 1) {
                out += "<em>" + inline_html(text.substr(i + 1, end - i - 1)) + "</em>";
                i = end + 1;
                continue;
            }
        } else if (text[i] == '[') {
            const size_t mid = closing("](", i + 1);
            // If "](" is missing, mid is npos and is passed on as it is; npos + 2 would wrap round
            // and search from near the start. For "[a](b)" mid is 2 and end is 5, so the address
            // is the one character at 4.
            const size_t end = mid == std::string_view::npos ? mid : closing(")", mid + 2);
            if (end != std::string_view::npos) {
                const std::string address(text.substr(mid + 2, end - mid - 2));
                out +=
                    "<a href=\"" + escape_html(address) + "\">" + inline_html(text.substr(i + 1, mid - i - 1)) + "</a>";
                i = end + 1;
                continue;
            }
        }
        // Reached by ordinary characters and by an opening mark with no closing one, which is thus
        // printed as typed.
        out += escape_html(std::string(1, text[i]));
        ++i;
    }
    return out;
}

// Drops the outer pipes first, so they make no empty cells, then splits at each pipe without a
// backslash before it. "| a | b\|c |" gives the cells "a" and "b|c".
std::vector<std::string> table_cells(std::string_view row) {
    row = trim(row);
    if (starts_with(row, "|"))
        row.remove_prefix(1);
    if (!row.empty() && row.back() == '|')
        row.remove_suffix(1);
    std::vector<std::string> cells;
    size_t start = 0;
    // Runs one step past the end, because the last cell has no pipe left to close it.
    for (size_t i = 0; i <= row.size(); ++i) {
        if (i == row.size() || (row[i] == '|' && (i == 0 || row[i - 1] != '\\'))) {
            std::string cell(trim(row.substr(start, i - start)));
            // Removes only the backslash; the pipe moves to the same index and the search goes on
            // from there.
            for (size_t at = cell.find("\\|"); at != std::string::npos; at = cell.find("\\|", at))
                cell.erase(at, 1);
            cells.push_back(cell);
            start = i + 1;
        }
    }
    return cells;
}

// Accepts a line like "|---|:--:|". The colons are allowed but set no alignment, as the caller
// skips this line.
bool is_table_rule(std::string_view line) {
    line = trim(line);
    if (!starts_with(line, "|"))
        return false;
    return line.find_first_not_of("|-: ") == std::string_view::npos;
}

std::string read_image(const std::filesystem::path& path) {
    // Binary mode, so that no byte of the picture is translated as a line ending. A file that
    // cannot be opened throws, which ends the whole conversion.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("image not found: " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The item text of a list line ("- x", "1. x"), or nothing.
std::optional<std::string_view> list_item(std::string_view line, bool ordered) {
    // For "12. x" the digits end at 2 and the text starts at 4. The number itself is dropped, so
    // the browser numbers the items anew. As the line is trimmed, a lone "- " becomes "-" and is
    // no item.
    line = trim(line);
    if (!ordered) {
        if (starts_with(line, "- "))
            return line.substr(2);
        return std::nullopt;
    }
    size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    if (i > 0 && starts_with(line.substr(i), ". "))
        return line.substr(i + 2);
    return std::nullopt;
}

}  // namespace

std::string markdown_to_html(const std::string& markdown, const std::filesystem::path& image_dir) {
    // All lines are kept so that a table can look at the line ahead. The loop below holds views
    // into these strings, so the list must not change while it runs.
    std::vector<std::string> lines;
    {
        std::istringstream in(markdown);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    std::string title = "User Guide";
    std::string body;
    std::string paragraph;
    // Each block calls this before it writes to body, or the text gathered above it would end up
    // below it. With nothing gathered it adds nothing.
    const auto flush_paragraph = [&] {
        if (!paragraph.empty())
            body += "<p>" + inline_html(paragraph) + "</p>\n";
        paragraph.clear();
    };

    // Blocks of several lines move i themselves and must leave it on the last line they used up,
    // since the loop adds 1 after each continue.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim(lines[i]);
        if (line.empty()) {
            flush_paragraph();
            continue;
        }
        if (starts_with(line, "```")) {
            flush_paragraph();
            std::string code;
            // Takes the lines untrimmed, so code keeps its indentation. It stops on the closing
            // fence, which the outer loop then steps over; an unclosed fence runs to the end of
            // the text.
            for (++i; i < lines.size() && !starts_with(trim(lines[i]), "```"); ++i)
                code += lines[i] + "\n";
            body += "<pre>" + escape_html(code) + "</pre>\n";
            continue;
        }
        if (line[0] == '#') {
            flush_paragraph();
            size_t level = 0;
            while (level < line.size() && line[level] == '#')
                ++level;
            if (level > 4)
                level = 4;
            const std::string text(trim(line.substr(level)));
            // A later heading of level 1 replaces the title, so the last one names the page.
            if (level == 1)
                title = text;
            const std::string tag = "h" + std::to_string(level);
            body += "<" + tag + ">" + inline_html(text) + "</" + tag + ">\n";
            continue;
        }
        if (starts_with(line, "![")) {
            const size_t mid = line.find("](");
            // Searches from the end, so a file name may contain brackets. In "![Main](main.png)"
            // mid is 6 and end is 16, which gives the text "Main" and the file "main.png". A line
            // that lacks either part goes on to the forms below.
            const size_t end = line.rfind(')');
            if (mid != std::string_view::npos && end != std::string_view::npos && end > mid) {
                flush_paragraph();
                const std::string alt(line.substr(2, mid - 2));
                const std::filesystem::path file = image_dir / std::string(line.substr(mid + 2, end - mid - 2));
                // The picture is always declared as PNG, so the guide's image files are expected
                // to be in that format.
                body += "<figure><img alt=\"" + escape_html(alt) + "\" src=\"data:image/png;base64," +
                        base64(read_image(file)) + "\"><figcaption>" + inline_html(alt) + "</figcaption></figure>\n";
                continue;
            }
        }
        // A line with a leading pipe opens a table only when a rule line follows; otherwise it is
        // paragraph text.
        if (starts_with(line, "|") && i + 1 < lines.size() && is_table_rule(lines[i + 1])) {
            flush_paragraph();
            body += "<table>\n<thead><tr>";
            for (const auto& cell : table_cells(line))
                body += "<th>" + inline_html(cell) + "</th>";
            body += "</tr></thead>\n<tbody>\n";
            for (i += 2; i < lines.size() && starts_with(trim(lines[i]), "|"); ++i) {
                body += "<tr>";
                for (const auto& cell : table_cells(lines[i]))
                    body += "<td>" + inline_html(cell) + "</td>";
                body += "</tr>\n";
            }
            // The loop above stopped on the first line after the table; stepping back lets the
            // outer loop read that line as a block of its own.
            --i;
            body += "</tbody></table>\n";
            continue;
        }
        for (const bool ordered : {false, true}) {
            if (!list_item(line, ordered))
                continue;
            flush_paragraph();
            const char* tag = ordered ? "ol" : "ul";
            body += std::string("<") + tag + ">\n";
            std::string item;
            // Starts at the current line again, so the first item is read here too. Only a blank
            // line or the end of the text closes the list; other lines join the current item: "-
            // a", "b", "- c" gives the items "a b" and "c".
            for (; i < lines.size(); ++i) {
                const std::string_view l = trim(lines[i]);
                if (l.empty())
                    break;
                if (const auto text = list_item(l, ordered)) {
                    if (!item.empty())
                        body += "<li>" + inline_html(item) + "</li>\n";
                    item = std::string(*text);
                } else {
                    item += " " + std::string(l);  // a continued item
                }
            }
            // An item is written when the next one starts, so the last is still waiting here.
            if (!item.empty())
                body += "<li>" + inline_html(item) + "</li>\n";
            body += std::string("</") + tag + ">\n";
            // A continue would only go on with the inner loop over the two list kinds.
            goto next_line;
        }
        if (!paragraph.empty())
            paragraph += ' ';
        paragraph += std::string(line);
    next_line:;
    }
    // A text that does not end with a blank line still has its last paragraph waiting.
    flush_paragraph();
    // Only the title is escaped here; body is finished HTML already.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escape_html(title) +
           "</title>\n<style>" + STYLE + "</style>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

}  // namespace ombrel::guide
