// Messages framed as real mailers and relays break them, read against Python's email package (policy=default),
// which reads every one of these as its sender meant: the same files with the same bytes, and the same texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/mime/message.hpp"
#include "test_support.hpp"

namespace quillpost::mime {
namespace framing_faults_test {

using testing::crlf;

enum class Encoding { SevenBit, EightBit, QuotedPrintable, Base64, Uuencode };

// The faults a message may carry, each at every level of its nesting.
struct Shape {
    const char* name;
    // The multipart's header fields run into its first delimiter line.
    bool multipart_into_delimiter = false;
    // A part's header fields run straight into its content.
    bool part_into_content = false;
    // The deepest multipart holds another that holds only its close delimiter, with text before it.
    bool only_close_delimiter = false;
    // The file's Content-Type is a type without a subtype, and names it with name= alone.
    bool type_without_subtype = false;
    // The file's name is an encoded word without its base64 padding.
    bool unpadded_encoded_name = false;
    // The file's Content-Type has nothing after its slash, and names it with name= alone.
    bool empty_subtype = false;
    // The deepest multipart holds another whose only part is empty: its opening delimiter straight before its close.
    bool empty_part = false;
    // The file's name is written in RFC 2231 pieces that each hold a whole encoded word.
    bool encoded_word_pieces = false;
};

// The generator's table: each shape is sent in each encoding, nested one, two and three deep.
const Shape kShapes[] = {
    {"regular"},
    {"multipart header into its delimiter", true},
    {"part header into its content", false, true},
    {"no empty line anywhere", true, true},
    {"only a close delimiter", false, false, true},
    {"type without a subtype", false, false, false, true},
    {"unpadded encoded-word name", false, false, false, false, true},
    {"empty subtype", false, false, false, false, false, true},
    {"empty part", false, false, false, false, false, false, true},
    {"encoded words in name pieces", false, false, false, false, false, false, false, true},
    {"every fault at once", true, true, true, true, true},
    {"every later fault at once", true, true, false, false, false, true, true, true},
};

// How the lines of a message end.
enum class LineEnds {
    Lf,
    CrLf,
    // CR LF, with no line break after the close delimiter that ends the message.
    CrLfUnterminated,
    // CR LF, but the deepest file's lines end in a line feed alone and that multipart's close delimiter is lost.
    CrLfWithLfFile,
    Cr,
};

const std::pair<LineEnds, const char*> kLineEnds[] = {
    {LineEnds::Lf, "LF"},
    {LineEnds::CrLf, "CR LF"},
    {LineEnds::CrLfUnterminated, "CR LF, unterminated close"},
    {LineEnds::CrLfWithLfFile, "CR LF, LF file, inner close lost"},
    {LineEnds::Cr, "CR"},
};

// Stands for a line feed that stays a line feed when the rest of the message is given other line ends.
constexpr char kKeptLineFeed = '\x01';

const std::pair<Encoding, const char*> kEncodings[] = {
    {Encoding::SevenBit, "7bit"},
    {Encoding::EightBit, "8bit"},
    {Encoding::QuotedPrintable, "quoted-printable"},
    {Encoding::Base64, "base64"},
    {Encoding::Uuencode, "x-uuencode"},
};

std::string hex_byte(unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {'=', kDigits[c >> 4], kDigits[c & 15]};
}

// Quoted-printable as senders write it, ending in a broken escape that the content keeps ("?id=5").
std::string quoted_printable(std::string_view bytes) {
    std::string out;
    std::size_t line = 0;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        std::string piece = (byte < 32 || byte > 126 || c == '=') ? hex_byte(byte) : std::string(1, c);
        if (line + piece.size() > 72) {
            out += "=\n";
            line = 0;
        }
        out += piece;
        line += piece.size();
    }
    return out + "?id=5";
}

// Base64 in lines of 76, its last group without padding.
std::string base64(std::string_view bytes) {
    const std::string encoded = contracts::text::encode_base64(bytes, contracts::text::Base64Form::Unpadded);
    std::string out;
    for (std::size_t at = 0; at < encoded.size(); at += 76) out += encoded.substr(at, 76) + "\n";
    return out;
}

// uuencode whose lines lost their trailing spaces on the way, as mail relays strip them.
std::string uuencode(std::string_view bytes, std::string_view name) {
    auto character = [](unsigned value) { return static_cast<char>(value == 0 ? ' ' : value + 32); };
    std::string out = "begin 644 " + std::string(name) + "\n";
    for (std::size_t at = 0; at < bytes.size(); at += 45) {
        const std::string_view chunk = bytes.substr(at, 45);
        std::string line(1, character(static_cast<unsigned>(chunk.size())));
        for (std::size_t i = 0; i < chunk.size(); i += 3) {
            auto byte = [&](std::size_t k) {
                return i + k < chunk.size() ? static_cast<unsigned>(static_cast<unsigned char>(chunk[i + k])) : 0U;
            };
            const unsigned bits = (byte(0) << 16) | (byte(1) << 8) | byte(2);
            for (int shift = 18; shift >= 0; shift -= 6) line += character((bits >> shift) & 63);
        }
        while (line.size() > 1 && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out + "`\nend\n";
}

std::string encoded(Encoding encoding, std::string_view bytes, std::string_view name) {
    switch (encoding) {
        case Encoding::SevenBit:
        case Encoding::EightBit:
            return std::string(bytes) + "\n";
        case Encoding::QuotedPrintable:
            return quoted_printable(bytes) + "\n";
        case Encoding::Base64:
            return base64(bytes);
        case Encoding::Uuencode:
            return uuencode(bytes, name);
    }
    return {};
}

// What a file holds: text for the encodings that carry only lines, else bytes of every value, with runs of zero
// bytes at the ends of uuencoded lines (which encode as the trailing spaces relays strip).
std::string file_content(Encoding encoding, int level) {
    if (encoding == Encoding::SevenBit) return "file " + std::to_string(level) + "\nsecond line ends =5";
    if (encoding == Encoding::EightBit) return "fichier " + std::to_string(level) + " \xC3\xA9t\xC3\xA9\nfin =5";
    std::string bytes;
    for (int i = 0; i < 93; ++i) bytes.push_back(static_cast<char>(i % 45 >= 40 ? 0 : (i * 37 + level) & 0xFF));
    return bytes;
}

// The name a reader shows for the file.
std::string shown_name(const Shape& shape, int level) {
    if (shape.encoded_word_pieces) return "report " + std::to_string(level) + ".pdf";
    if (shape.unpadded_encoded_name) return "r\xC3\xA9sum\xC3\xA9 " + std::to_string(level) + ".pdf";
    return "file" + std::to_string(level) + ".bin";
}

// The name as the generator writes it.
std::string file_name(const Shape& shape, int level) {
    if (!shape.unpadded_encoded_name) return shown_name(shape, level);
    // 14 bytes of UTF-8: base64 of them ends in one "=" that the sender left off.
    return "=?UTF-8?B?" +
           contracts::text::encode_base64(shown_name(shape, level), contracts::text::Base64Form::Unpadded) + "?=";
}

// The parameter that names the file: key="name", or the name's halves as RFC 2231 pieces of one encoded word each.
std::string name_parameter(const Shape& shape, std::string_view key, const std::string& name) {
    if (!shape.encoded_word_pieces) return "; " + std::string(key) + "=\"" + name + "\"";
    const std::size_t half = name.size() / 2;
    auto word = [](std::string_view text) { return "=?UTF-8?B?" + contracts::text::encode_base64(text) + "?="; };
    return ";\n " + std::string(key) + "*0=\"" + word(std::string_view(name).substr(0, half)) + "\";\n " +
           std::string(key) + "*1=\"" + word(std::string_view(name).substr(half)) + "\"";
}

std::string multipart(const Shape& shape, Encoding encoding, const char* transfer, int level, int depth, bool lf_file) {
    const std::string boundary = "b" + std::to_string(level);
    const std::string cte = std::string("Content-Transfer-Encoding: ") + transfer + "\n";
    const std::string part_gap = shape.part_into_content ? "" : "\n";
    std::string text = "Text at level " + std::to_string(level) + " - see https://x.example/?id=5";
    if (encoding != Encoding::SevenBit) text += " caf\xC3\xA9";
    const std::string name = file_name(shape, level);
    std::string out = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n";
    out += shape.multipart_into_delimiter ? "" : "\n";
    out += "--" + boundary + "\nContent-Type: text/plain; charset=utf-8\n" + cte + part_gap +
           encoded(encoding, text, "text.txt");
    out += "--" + boundary + "\n";
    if (shape.type_without_subtype) {
        out += "Content-Type: application" + name_parameter(shape, "name", name) + "\n";
    } else if (shape.empty_subtype) {
        out += "Content-Type: application/" + name_parameter(shape, "name", name) + "\n";
    } else {
        out += "Content-Type: application/octet-stream" + name_parameter(shape, "name", name) +
               "\nContent-Disposition: attachment" + name_parameter(shape, "filename", name) + "\n";
    }
    std::string file = encoded(encoding, file_content(encoding, level), "f.bin");
    const bool lf_here = lf_file && level == depth;
    if (lf_here) std::replace(file.begin(), file.end(), '\n', kKeptLineFeed);
    out += cte + part_gap + file;
    if (level < depth) {
        out += "--" + boundary + "\n" + multipart(shape, encoding, transfer, level + 1, depth, lf_file);
    } else {
        if (shape.only_close_delimiter) {
            out += "--" + boundary +
                   "\nContent-Type: multipart/mixed; boundary=\"e\"\n\nOnly text before the close.\n--e--\n";
        }
        if (shape.empty_part)
            out += "--" + boundary + "\nContent-Type: multipart/mixed; boundary=\"x\"\n\n--x\n--x--\n";
    }
    return lf_here ? out : out + "--" + boundary + "--\n";
}

struct Generated {
    std::string name;
    std::string raw;
    // The files that were sent, by the names shown for them.
    std::map<std::string, std::string> files;
    // Quoted-printable in lines that end in CR alone, whose soft line breaks ("=" and CR) Python does not read: it
    // loses what follows the first one.
    bool python_cuts_at_soft_breaks = false;
};

// The message with each line feed made the line end asked for; kept line feeds become line feeds.
std::string with_line_ends(std::string raw, LineEnds ends) {
    if (ends == LineEnds::Cr) {
        std::replace(raw.begin(), raw.end(), '\n', '\r');
    } else if (ends != LineEnds::Lf) {
        raw = crlf(raw);
    }
    if (ends == LineEnds::CrLfUnterminated && raw.ends_with("\r\n")) raw.resize(raw.size() - 2);
    std::replace(raw.begin(), raw.end(), kKeptLineFeed, '\n');
    return raw;
}

std::vector<Generated> generated_messages() {
    std::vector<Generated> messages;
    for (const Shape& shape : kShapes) {
        for (const auto& [encoding, transfer] : kEncodings) {
            for (int depth = 1; depth <= 3; ++depth) {
                for (const auto& [ends, ends_name] : kLineEnds) {
                    // An inner close delimiter is lost only where there is an outer one.
                    if (ends == LineEnds::CrLfWithLfFile && depth == 1) continue;
                    const std::string raw =
                        "From: a@example.com\nSubject: framing\nMIME-Version: 1.0\n" +
                        multipart(shape, encoding, transfer, 1, depth, ends == LineEnds::CrLfWithLfFile);
                    Generated message{std::string(shape.name) + ", " + transfer + ", " + std::to_string(depth) +
                                          " deep, " + ends_name,
                                      with_line_ends(raw, ends)};
                    for (int level = 1; level <= depth; ++level) {
                        // Quoted-printable ends in the broken escape that the content keeps.
                        message.files[shown_name(shape, level)] =
                            file_content(encoding, level) + (encoding == Encoding::QuotedPrintable ? "?id=5" : "");
                    }
                    message.python_cuts_at_soft_breaks = ends == LineEnds::Cr && encoding == Encoding::QuotedPrintable;
                    messages.push_back(std::move(message));
                }
            }
        }
    }
    return messages;
}

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(contracts::text::hex_digit_value(hex[i]) * 16 +
                                        contracts::text::hex_digit_value(hex[i + 1])));
    }
    return out;
}

std::string as_lines(std::string_view text);

struct PythonReading {
    std::map<std::string, std::string> files;
    std::vector<std::string> texts;
};

// Python's reading of each message, by the order of the messages.
std::vector<PythonReading> python_readings(const std::vector<Generated>& messages) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quillpost-framing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string command = std::string(QUILLPOST_PYTHON3) + " " + QUILLPOST_MIME_EMAIL_ORACLE;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::filesystem::path path = folder / (std::to_string(i) + ".eml");
        std::ofstream(path, std::ios::binary) << messages[i].raw;
        command += " " + path.string();
    }
    const std::filesystem::path output = folder / "readings.txt";
    command += " > " + output.string();
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command.substr(0, 200);
    std::ifstream in(output);
    std::vector<PythonReading> readings;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("M ")) {
            readings.emplace_back();
        } else if (line.starts_with("F ") && !readings.empty()) {
            const std::size_t space = line.find(' ', 2);
            readings.back().files[from_hex(line.substr(2, space - 2))] = from_hex(line.substr(space + 1));
        } else if (line.starts_with("T ") && !readings.empty()) {
            readings.back().texts.push_back(from_hex(line.substr(2)));
        }
    }
    std::filesystem::remove_all(folder);
    return readings;
}

std::string trimmed_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The text with every line ending in a line feed, whether it ended in CR LF, CR or a line feed.
std::string as_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r') {
            out.push_back('\n');
            if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
        } else {
            out.push_back(text[at]);
        }
    }
    return out;
}

// Every file that Python finds is listed under its name and saved with every byte Python keeps, and no other is;
// every text Python reads (a multipart that holds only text among them) is shown.
TEST(FramingFaults, EveryShapeReadsAsPythonReadsIt) {
    const std::vector<Generated> messages = generated_messages();
    const std::vector<PythonReading> readings = python_readings(messages);
    ASSERT_EQ(readings.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Generated& message = messages[i];
        const PythonReading& python = readings[i];
        auto parsed = MimeMessage::parse(as_raw(message.raw));
        ASSERT_TRUE(parsed.has_value()) << message.name;
        const ParsedMessage read = parsed->read(RemoteRef{}, MessageState{});
        std::map<std::string, std::string> files;
        for (const AttachmentMeta& attachment : read.summary.attachments) {
            auto bytes = parsed->part(attachment.part_id);
            ASSERT_TRUE(bytes.has_value()) << message.name;
            files[attachment.filename.value_or("")] = *bytes;
            EXPECT_EQ(attachment.size, bytes->size()) << message.name;
        }
        EXPECT_EQ(files.size(), python.files.size()) << message.name;
        for (const auto& [name, bytes] : python.files) {
            EXPECT_TRUE(files.contains(name)) << message.name << ": no file " << name;
            if (!files.contains(name)) continue;
            if (message.python_cuts_at_soft_breaks) {
                // Every byte that was sent, of which Python keeps only the first.
                ASSERT_TRUE(message.files.contains(name)) << message.name << ": " << name;
                EXPECT_EQ(files.at(name), message.files.at(name)) << message.name << ": " << name;
                EXPECT_TRUE(message.files.at(name).starts_with(bytes)) << message.name << ": " << name;
            } else {
                EXPECT_EQ(files.at(name), bytes) << message.name << ": " << name;
            }
        }
        const std::string text = as_lines(read.text);
        EXPECT_EQ(text.find("--b"), std::string::npos) << message.name << ": a delimiter in the text";
        // None of these is nested anywhere near the depth at which reading stops.
        EXPECT_EQ(text.find("nested too deeply"), std::string::npos) << message.name;
        for (const std::string& expected : python.texts) {
            EXPECT_NE(text.find(trimmed_end(expected)), std::string::npos)
                << message.name << ": text missing: " << expected << "\nours: " << text;
        }
    }
}

}  // namespace framing_faults_test
}  // namespace quillpost::mime
