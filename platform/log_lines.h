#pragma once
// The visible log's lines, held once for the list that draws them and for its whole-log hint.
// They sit in one contiguous text in which every line is followed by CR LF: that text is the
// hint itself, as the tooltip wants it, so showing it copies nothing. Beside it, where each
// line starts. A line costs its bytes, the two of its line end and one offset; adding one
// costs the same at the millionth line as at the first (the text grows by half its size when
// full, so copies stay a constant share per byte).

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class LogLines {
 public:
  LogLines() { text_.push_back('\0'); }

  void Add(std::string_view line) {
    const size_t needed = text_.size() + line.size() + kLineEnd.size();
    if (needed > text_.capacity())
      text_.reserve(std::max({needed, text_.capacity() / 2 * 3, kFirstCapacity}));
    const size_t start = text_.size() - 1;  // over the closing NUL
    text_.pop_back();
    text_.insert(text_.end(), line.begin(), line.end());
    text_.insert(text_.end(), kLineEnd.begin(), kLineEnd.end());
    text_.push_back('\0');
    starts_.push_back(start);
  }

  size_t Count() const { return starts_.size(); }

  std::string_view Line(size_t index) const {
    const size_t end = index + 1 < starts_.size() ? starts_[index + 1] : text_.size() - 1;
    return {text_.data() + starts_[index], end - kLineEnd.size() - starts_[index]};
  }

  // Every line followed by CR LF, oldest first; NUL-terminated. Valid until the next Add.
  std::string_view Joined() const { return {text_.data(), text_.size() - 1}; }
  const char* JoinedCString() const { return text_.data(); }

  std::vector<std::string> Copy() const {
    std::vector<std::string> lines;
    lines.reserve(starts_.size());
    for (size_t i = 0; i < starts_.size(); ++i) lines.emplace_back(Line(i));
    return lines;
  }

 private:
  static constexpr std::string_view kLineEnd = "\r\n";
  static constexpr size_t kFirstCapacity = 4096;
  std::vector<char> text_;
  std::vector<size_t> starts_;
};
