/*
 * Encodes and decodes Base64 with the standard alphabet. The encoder turns each three bytes into
 * four characters and pads a last group of one or two bytes with "=". Only then does it hand the
 * text to in_lines for CR LF breaks. The decoder gathers six bits per character in `group` and
 * writes three bytes per four characters. It counts padding so "=" is accepted only at the end of
 * a group of at least two characters.
 */
#include "platform/rtl/base64.h"

#include <cstdint>
#include <stdexcept>

namespace qxb::rtl {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool skipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void invalid() { throw std::runtime_error("Invalid Base64 text"); }

// Reserves room for one CR LF per full line; 10 characters at length 4 give "abcd\r\nefgh\r\nij".
std::string in_lines(const std::string& text, size_t line_length) {
  std::string lines;
  lines.reserve(text.size() + text.size() / line_length * 2);
  for (size_t at = 0; at < text.size(); at += line_length) {
    if (at > 0) lines += "\r\n";
    lines.append(text, at, line_length);
  }
  return lines;
}

}  // namespace

std::string base64_encode(std::string_view bytes, size_t line_length) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    // The tail is handled separately: "M" gives "TQ==" and "Ma" gives "TWE=".
    const uint32_t n = byte(i) << 16 | (two ? byte(i + 1) << 8 : 0);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += two ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return line_length > 0 && out.size() > line_length ? in_lines(out, line_length) : out;
}

std::string base64_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int filled = 0;   // characters of the current group
  int padding = 0;  // "=" seen after them
  for (const char c : text) {
    if (skipped(c)) continue;
    if (c == '=') {
      // "=" needs at least two characters before it in the group, and the group with its padding
      // may not pass four. So "TQ=" and "TQ==" pass, while "T=" and "TQ===" throw.
      if (filled < 2 || filled + padding >= 4) invalid();
      ++padding;
      continue;
    }
    const int value = value_of(c);
    if (value < 0 || padding > 0) invalid();
    group = group << 6 | static_cast<uint32_t>(value);
    if (++filled == 4) {
      bytes += static_cast<char>(group >> 16 & 0xFF);
      bytes += static_cast<char>(group >> 8 & 0xFF);
      bytes += static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  // A last group of two or three characters carries one or two bytes.
  if (filled == 1) invalid();
  // Two characters hold 12 bits, of which the top 8 are the byte. Three hold 18 bits, of which the
  // top 16 are two bytes. The low 4 or 2 bits are dropped.
  if (filled == 2) bytes += static_cast<char>(group >> 4 & 0xFF);
  if (filled == 3) {
    bytes += static_cast<char>(group >> 10 & 0xFF);
    bytes += static_cast<char>(group >> 2 & 0xFF);
  }
  return bytes;
}

}  // namespace qxb::rtl
