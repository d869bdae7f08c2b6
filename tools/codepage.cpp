/*
 * Converts text between UTF-8 and a Windows code page with iconv. Both public functions go through
 * Convert, which has UTF-8 on one side and IconvName's name for the code page on the other, and
 * reports failures as ECodePageError.
 */
#include "tools/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace sx::tools {

namespace {

std::string Convert(const std::string& text, const std::string& from, const std::string& to) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;  // the same in every code page we accept
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw ECodePageError("unknown code page " + (from == "UTF-8" ? to : from));
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
  // Four bytes for each input byte cover the longest UTF-8 form of a character, so one iconv call
  // is enough.
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
    if (from != "UTF-8") throw ECodePageError("\"" + text + "\" is no text of " + from);
    // The character where the conversion stopped, whole (its lead byte and continuations).
    size_t length = 1;
    while (length < inLeft && (static_cast<unsigned char>(in[length]) & 0xC0) == 0x80) ++length;
    // After a failure iconv leaves in at the character it could not convert, so a euro sign (E2 82
    // AC) is quoted with all three bytes.
    const std::string character(in, length);
    throw ECodePageError(to == "UTF-8" ? "\"" + text + "\" is no UTF-8 text"
                                       : "\"" + text + "\" holds \"" + character + "\", which code page " +
                                             to.substr(2) + " cannot hold");
  }
  // outLeft is what iconv did not use, so the difference is the length of the result.
  out.resize(out.size() - outLeft);
  return out;
}

std::string IconvName(int codePage) { return codePage == kUtf8CodePage ? "UTF-8" : "CP" + std::to_string(codePage); }

}  // namespace

std::string ToUtf8(const std::string& text, int codePage) { return Convert(text, IconvName(codePage), "UTF-8"); }

std::string FromUtf8(const std::string& text, int codePage) { return Convert(text, "UTF-8", IconvName(codePage)); }

}  // namespace sx::tools
