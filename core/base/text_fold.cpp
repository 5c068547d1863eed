#include "core/base/text_fold.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tovalnex {
namespace {

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kFinalSigma = U'\u03C2';
constexpr char32_t kSmallSigma = U'\u03C3';
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes each code point maps to, for the few that change; every other one stands for itself.
// Built once from ICU, then read without it: ICU's per-string calls cost far more than a lookup.
class CodePointMap {
 public:
  static constexpr std::uint32_t kSame = 0xFFFFFFFF;

  CodePointMap() : bmp_(0x10000, kSame) {}

  // Code points must come in ascending order.
  void add(char32_t c, std::string_view bytes) {
    if (bytes.size() > 0xFF || pool_.size() > 0xFFFFFF) throw std::length_error("code point map overflow");
    const auto entry = static_cast<std::uint32_t>(pool_.size() << 8 | bytes.size());
    pool_.append(bytes);
    if (c < 0x10000) {
      bmp_[c] = entry;
    } else {
      supplementary_.emplace_back(c, entry);
    }
  }

  // kSame, or where the code point's bytes lie: offset << 8 | length.
  std::uint32_t entry(char32_t c) const {
    if (c < 0x10000) return bmp_[c];
    const auto found = std::lower_bound(supplementary_.begin(), supplementary_.end(), c,
                                        [](const auto& item, char32_t key) { return item.first < key; });
    return found != supplementary_.end() && found->first == c ? found->second : kSame;
  }

  std::string_view bytes(std::uint32_t entry) const { return {pool_.data() + (entry >> 8), entry & 0xFF}; }

 private:
  std::vector<std::uint32_t> bmp_;
  std::vector<std::pair<char32_t, std::uint32_t>> supplementary_;
  std::string pool_;
};

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString lower_of(char32_t c) {
  icu::UnicodeString text(static_cast<UChar32>(c));
  return text.toLower(icu::Locale::getRoot());
}

icu::UnicodeSet set_of(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(pattern), status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU set: ") + u_errorName(status));
  return set;
}

template <class F>
CodePointMap map_of(const icu::UnicodeSet& set, F&& bytes_of) {
  CodePointMap map;
  for (int32_t r = 0; r < set.getRangeCount(); ++r) {
    for (UChar32 c = set.getRangeStart(r); c <= set.getRangeEnd(r); ++c) {
      const auto code_point = static_cast<char32_t>(c);
      map.add(code_point, bytes_of(code_point));
    }
  }
  return map;
}

const CodePointMap& lower_map() {
  // Function statics are built once, thread-safely, on first use.
  static const CodePointMap map =
      map_of(set_of(u"[:Changes_When_Lowercased:]"), [](char32_t c) { return utf8_of(lower_of(c)); });
  return map;
}

const CodePointMap& fold_map() {
  static const CodePointMap map = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU NFD: ") + u_errorName(status));
    // Everything else folds to itself.
    const icu::UnicodeSet changing = set_of(u"[[:Changes_When_Lowercased:][:Mn:][:NFD_Quick_Check=No:]\\u0111\\u03C2]");
    return map_of(changing, [nfd](char32_t c) {
      UErrorCode error = U_ZERO_ERROR;
      const icu::UnicodeString decomposed = nfd->normalize(lower_of(c), error);
      if (U_FAILURE(error)) throw std::runtime_error(std::string("ICU NFD: ") + u_errorName(error));
      icu::UnicodeString kept;
      for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        UChar32 part = decomposed.char32At(i);
        if (u_charType(part) == U_NON_SPACING_MARK) continue;
        if (part == 0x0111) part = 'd';
        if (part == static_cast<UChar32>(kFinalSigma)) part = static_cast<UChar32>(kSmallSigma);
        kept.append(part);
      }
      return utf8_of(kept);
    });
  }();
  return map;
}

// Length of the well-formed sequence at `i` with its code point in `c`, or 0 when it is ill-formed;
// `consumed` is then the length of the maximal subpart that one U+FFFD replaces.
std::size_t decode(std::string_view text, std::size_t i, char32_t& c, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  consumed = 1;
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char next = byte(i + k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    c = c << 6 | (next & 0x3F);
    consumed = k + 1;
  }
  return need + 1;
}

// The code point that ends at `end`, or U+FFFD when the bytes there are not one well-formed one.
char32_t code_point_before(std::string_view text, std::size_t end, std::size_t& start) {
  start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  if (static_cast<unsigned char>(text[start]) < 0x80) return static_cast<unsigned char>(text[start]);
  char32_t c = 0;
  std::size_t consumed = 0;
  if (decode(text, start, c, consumed) != end - start) return U'\uFFFD';
  return c;
}

char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& next) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    next = i + 1;
    return lead;
  }
  char32_t c = 0;
  std::size_t consumed = 0;
  const std::size_t length = decode(text, i, c, consumed);
  next = i + (length > 0 ? length : consumed);
  return length > 0 ? c : U'\uFFFD';
}

enum class CaseKind { kIgnorable, kCased, kOther };

// As Unicode's Final_Sigma condition reads them; ignorable is tested first, as ICU does.
CaseKind case_kind(char32_t c) {
  const auto code_point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code_point, UCHAR_CASE_IGNORABLE)) return CaseKind::kIgnorable;
  return u_hasBinaryProperty(code_point, UCHAR_CASED) ? CaseKind::kCased : CaseKind::kOther;
}

// Σ at [start, end) ends a word: a cased letter before it and none after it, with only
// case-ignorable characters between. Each scan stops at the next cased letter, another Σ among them,
// so all scans together stay linear in the text.
bool is_final_sigma(std::string_view text, std::size_t start, std::size_t end) {
  bool cased_before = false;
  for (std::size_t at = start; at > 0;) {
    const CaseKind kind = case_kind(code_point_before(text, at, at));
    if (kind == CaseKind::kIgnorable) continue;
    cased_before = kind == CaseKind::kCased;
    break;
  }
  if (!cased_before) return false;
  for (std::size_t at = end; at < text.size();) {
    const CaseKind kind = case_kind(code_point_at(text, at, at));
    if (kind == CaseKind::kIgnorable) continue;
    return kind != CaseKind::kCased;
  }
  return true;
}

// Writes each code point of `text` as `map` has it, ASCII with a shortcut.
template <bool kWithFinalSigma>
std::string map_text(std::string_view text, const CodePointMap& map) {
  // The largest entry is far below this; growing is needed only when text gets longer.
  constexpr std::size_t kRoom = 256;
  std::string out(text.size() + kRoom, '\0');
  std::size_t at = 0;
  const auto write = [&out, &at](std::string_view bytes) {
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
    at += bytes.size();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (out.size() - at < kRoom) out.resize(out.size() * 2);
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out[at++] = static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead);
      ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t consumed = 0;
    const std::size_t length = decode(text, i, c, consumed);
    if (length == 0) {
      write(kReplacement);
      i += consumed;
      continue;
    }
    if (kWithFinalSigma && c == kCapitalSigma && is_final_sigma(text, i, i + length)) {
      write("\u03C2");
    } else if (const std::uint32_t entry = map.entry(c); entry != CodePointMap::kSame) {
      write(map.bytes(entry));
    } else {
      write(text.substr(i, length));
    }
    i += length;
  }
  out.resize(at);
  return out;
}

}  // namespace

std::string lower_case(std::string_view utf8) { return map_text<true>(utf8, lower_map()); }

std::string fold_for_search(std::string_view utf8) { return map_text<false>(utf8, fold_map()); }

}  // namespace tovalnex
