// Names and paths as a sink or a terminal may be shown them.
#include "dos/shown_text.h"

#include "dos/text_width.h"

namespace delvo {

std::string ShownText(std::string_view text) {
  std::string shown;
  AppendShown(shown, text);
  return shown;
}

void AppendShown(std::string& line, std::string_view text) {
  const size_t from = line.size();
  line.append(text);
  for (size_t i = from; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x20 || b == 0x7F) line[i] = '?';
  }
}

std::string_view TerminalText(std::string_view text, std::string& scratch) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) return text;  // plain ASCII, the usual case
  scratch.assign(text.substr(0, i));
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      scratch += text[i++];
      continue;
    }
    const size_t len = Utf8Length(text.substr(i));
    // A byte that starts no valid sequence, or a C1 control (U+0080-U+009F).
    if (len == 1 || (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) scratch += '?';
    else scratch.append(text.substr(i, len));
    i += len;
  }
  return scratch;
}

}  // namespace delvo
