#include "platform/web/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "platform/rtl/text.h"

namespace qxb::web {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number's nlohmann value: exact integers as integers, else the float that writes back the same
// text, else the text itself.
Json number_value(std::string_view text) {
  if (text.find_first_of(".eE") == std::string_view::npos) {
    const char* end = text.data() + text.size();
    int64_t signed_value = 0;
    const bool negative_zero = text == "-0";
    if (!negative_zero && std::from_chars(text.data(), end, signed_value).ec == std::errc())
      return signed_value;
    uint64_t unsigned_value = 0;
    if (std::from_chars(text.data(), end, unsigned_value).ec == std::errc()) return unsigned_value;
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc() && std::isfinite(d)) {
    Json number(d);
    if (number.dump() == text) return number;
  }
  return std::string(text);
}

// The value under construction. Each container open is the last of `open_`, and only it grows,
// so the pointers to its parents stay valid. An object's members are gathered in the order sent
// and become its members when it closes, a repeated key's last value in the place of its first
// (where ordered_json's operator[] leaves it; that operator scans every earlier key, which would
// make a wide object cost the square of its size).
class Builder {
 public:
  void Value(Json value) { place(std::move(value)); }
  void Open(bool object) { open_.push_back({&place(object ? Json::object() : Json::array()), {}}); }
  void Close() {
    Container& top = open_.back();
    if (top.value->is_object()) top.value->get_ref<Json::object_t&>() = members(top.members);
    open_.pop_back();
  }
  std::string& key() { return key_; }
  Json result;

 private:
  using Members = std::vector<std::pair<std::string, Json>>;
  struct Container {
    Json* value;
    Members members;  // of an object, as sent
  };
  // Objects of up to this many members find their repeated keys by comparing every pair.
  static constexpr size_t kCompared = 8;

  Json& place(Json value) {
    if (open_.empty()) return result = std::move(value);
    Container& parent = open_.back();
    if (parent.value->is_object())
      return parent.members.emplace_back(std::move(key_), std::move(value)).second;
    parent.value->push_back(std::move(value));
    return parent.value->back();
  }

  // The members of `sent` without their repeats: sorting them by key finds those in n log n.
  Json::object_t members(Members& sent) {
    const size_t n = sent.size();
    kept_.assign(n, true);
    const auto repeat = [&](size_t first, size_t later) {
      sent[first].second = std::move(sent[later].second);
      kept_[later] = false;
    };
    if (n <= kCompared) {
      for (size_t i = 1; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
          if (kept_[j] && sent[j].first == sent[i].first) {
            repeat(j, i);
            break;
          }
    } else {
      order_.clear();
      for (size_t i = 0; i < n; ++i) order_.emplace_back(sent[i].first, i);
      std::sort(order_.begin(), order_.end());
      // Each run of one key begins with its first member sent, which takes each later value.
      size_t first = order_[0].second;
      for (size_t i = 1; i < n; ++i) {
        if (order_[i].first == order_[i - 1].first) {
          repeat(first, order_[i].second);
        } else {
          first = order_[i].second;
        }
      }
    }
    Json::object_t object;
    object.reserve(static_cast<size_t>(std::count(kept_.begin(), kept_.end(), true)));
    for (size_t i = 0; i < n; ++i)
      if (kept_[i]) object.emplace_back(std::move(sent[i].first), std::move(sent[i].second));
    return object;
  }

  std::vector<Container> open_;
  std::string key_;
  std::vector<bool> kept_;  // per member of the object closing: not a repeat
  std::vector<std::pair<std::string_view, size_t>> order_;  // its members by key
};

// One pass over the text without recursion; builds into `out` when it is given.
class Reader {
 public:
  Reader(std::string_view text, const JsonLimits& limits, Builder* out)
      : text_(text), limits_(limits), out_(out) {}

  bool Read() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (!value()) return false;
    while (true) {
      skip_blanks();
      if (open_.empty()) return pos_ == text_.size();
      const char c = next();
      const bool in_object = open_.back() == '{';
      if (c == ',') {
        if (in_object && !member_key()) return false;
        if (!value()) return false;
      } else if (c == (in_object ? '}' : ']')) {
        open_.pop_back();
        if (out_) out_->Close();
      } else {
        return false;
      }
    }
  }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  char next() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }
  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  void count_value() {
    if (++values_ > limits_.values) {
      throw JsonLimitExceeded(413,
                              "JSON of more than " + std::to_string(limits_.values) + " values");
    }
  }

  // One value; an array or object is only opened here (its first member read), and Read closes
  // it.
  bool value() {
    skip_blanks();
    count_value();
    const char c = peek();
    if (c == '{' || c == '[') return open(c);
    if (c == '"') {
      ++pos_;
      std::string text;
      if (out_) text.reserve(string_extent());
      if (!string(out_ ? &text : nullptr)) return false;
      if (out_) out_->Value(std::move(text));
      return true;
    }
    if (c == '-' || is_digit(c)) return number();
    if (word("true")) return put(true);
    if (word("false")) return put(false);
    return word("null") && put(nullptr);
  }

  bool word(std::string_view literal) {
    if (text_.substr(pos_, literal.size()) != literal) return false;
    pos_ += literal.size();
    return true;
  }

  bool put(Json literal) {
    if (out_) out_->Value(std::move(literal));
    return true;
  }

  bool open(char bracket) {
    ++pos_;
    if (open_.size() >= limits_.depth) {
      throw JsonLimitExceeded(
          400, "JSON nested deeper than " + std::to_string(limits_.depth) + " levels");
    }
    open_.push_back(bracket);
    if (out_) out_->Open(bracket == '{');
    skip_blanks();
    if (peek() == (bracket == '{' ? '}' : ']')) return true;  // Read closes it
    if (bracket == '{' && !member_key()) return false;
    return value();
  }

  // `"key" :` of an object member.
  bool member_key() {
    skip_blanks();
    if (next() != '"') return false;
    std::string* key = out_ ? &out_->key() : nullptr;
    if (key) key->clear();
    if (!string(key)) return false;
    skip_blanks();
    return next() == ':';
  }

  bool number() {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return false;
    }
    const std::string_view text = text_.substr(start, pos_ - start);
    if (text.size() > limits_.number_length) {
      throw JsonLimitExceeded(
          400, "JSON number longer than " + std::to_string(limits_.number_length) + " characters");
    }
    if (out_) out_->Value(number_value(text));
    return true;
  }

  bool digits() {
    const size_t start = pos_;
    while (is_digit(peek())) ++pos_;
    return pos_ > start;
  }

  // The rest of a string after its opening quote, decoded into `out` when given.
  bool string(std::string* out) {
    while (pos_ < text_.size()) {
      const size_t start = pos_;
      while (pos_ < text_.size() && plain(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      if (out) out->append(text_.substr(start, pos_ - start));
      const auto c = static_cast<unsigned char>(next());
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x80 || !utf8_tail(c, out)) {
        return false;  // a control character, the end of the text or malformed UTF-8
      }
    }
    return false;
  }

  // The bytes from here to the end of the string, at least those of its decoded text (an escape
  // never decodes longer than it is sent), so that a long text is decoded into one buffer instead
  // of one that doubles, which would touch one and a half times its size.
  size_t string_extent() const {
    size_t end = pos_;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    return std::min(end, text_.size()) - pos_;
  }

  static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  bool escape(std::string* out) {
    static constexpr std::string_view kSent = "\"\\/bfnrt", kMeant = "\"\\/\b\f\n\r\t";
    const char c = next();
    if (c == 'u') return unicode_escape(out);
    const size_t k = kSent.find(c);
    if (c == '\0' || k == std::string_view::npos) return false;
    if (out) *out += kMeant[k];
    return true;
  }

  // "\uXXXX", a surrogate pair as two of them.
  bool unicode_escape(std::string* out) {
    char32_t code = 0;
    if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      char32_t low = 0;
      if (next() != '\\' || next() != 'u' || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) text::append_utf8(code, *out);
    return true;
  }

  bool hex4(char32_t& code) {
    for (int i = 0; i < 4; ++i) {
      const int digit = text::hex_value(next());
      if (digit < 0) return false;
      code = code * 16 + static_cast<char32_t>(digit);
    }
    return true;
  }

  // The bytes after a UTF-8 lead byte `lead`: shortest forms only, no surrogates, at most
  // U+10FFFF.
  bool utf8_tail(unsigned char lead, std::string* out) {
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    const size_t start = pos_ - 1;
    for (int i = 0; i < more; ++i) {
      const auto c = static_cast<unsigned char>(next());
      if (c < low || c > high) return false;
      low = 0x80;
      high = 0xBF;
    }
    if (out) out->append(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  const JsonLimits& limits_;
  Builder* out_;
  size_t pos_ = 0;
  size_t values_ = 0;
  std::string open_;  // '[' or '{' per open container
};

}  // namespace

std::optional<Json> ReadJson(std::string_view text, const JsonLimits& limits) {
  Builder builder;
  if (!Reader(text, limits, &builder).Read()) return std::nullopt;
  return std::move(builder.result);
}

bool IsJson(std::string_view text, const JsonLimits& limits) {
  return Reader(text, limits, nullptr).Read();
}

}  // namespace qxb::web
