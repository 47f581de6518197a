/*
 * Holds a bounded history of signal reads and writes it out as a spreadsheet table. Add pads or
 * trims each round to the signal count and drops the oldest rounds past the limit. Csv writes a
 * header of signal names, then one row per round, with times in seconds written through
 * ShortNumber.
 */
#include "review/trend.h"

#include <charconv>
#include <cstring>

namespace t32 {

TTrendLog::TTrendLog(std::vector<TTrendSignal> picked, std::size_t maxRounds)
    : signals_(std::move(picked)), maxRounds_(maxRounds ? maxRounds : 1) {}

void TTrendLog::Add(double ms, std::vector<std::optional<double>> values) {
  values.resize(signals_.size());
  rounds_.push_back({ms, std::move(values)});
  while (rounds_.size() > maxRounds_) rounds_.pop_front();
}

double TTrendLog::Decode(int type, std::uint32_t raw) {
  if (type != 3) return static_cast<double>(raw);
  float f;
  std::memcpy(&f, &raw, 4);
  return static_cast<double>(f);
}

std::size_t TTrendLog::Gaps(std::size_t signal) const {
  std::size_t n = 0;
  for (const auto& r : rounds_)
    if (signal < r.values.size() && !r.values[signal]) ++n;
  return n;
}

std::string ShortNumber(double v) {
  char b[40];
  auto res = std::to_chars(b, b + sizeof b, v);
  return std::string(b, res.ptr);
}

std::string TTrendLog::Csv() const {
  auto field = [](const std::string& s) {
    if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    // E.g. a"b becomes "a""b".
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  std::string out = "\xEF\xBB\xBFВремя, с";
  for (const auto& s : signals_) out += ";" + field(s.name);
  out += "\r\n";
  for (const auto& r : rounds_) {
    // E.g. 1500 ms is written as 1.5.
    out += ShortNumber(r.ms / 1000.0);
    for (const auto& v : r.values) {
      out += ';';
      if (v) out += ShortNumber(*v);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace t32
