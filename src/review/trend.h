// What a trend records: rounds of live values of a few ТИ and ТС signals, read one round after
// another from the controller, with the time each round began. A read that failed is kept as a
// gap (no value), so a plot breaks its line there and an export leaves the cell empty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace t32 {

struct TTrendSignal {
  std::string name;
  int type = 0;                // ТС 1, ТИ 3, ...
  std::uint16_t address = 0;   // the controller's address of the signal
};

class TTrendLog {
 public:
  struct TRound {
    double ms = 0;  // since the recording began
    std::vector<std::optional<double>> values;  // one per signal; none: the read failed
  };

  explicit TTrendLog(std::vector<TTrendSignal> picked, std::size_t maxRounds = 200000);
  const std::vector<TTrendSignal>& Signals() const { return signals_; }
  const std::deque<TRound>& Rounds() const { return rounds_; }
  // Appends a round (values.size() must be the number of signals; missing ones are gaps).
  // The oldest rounds go once maxRounds are held.
  void Add(double ms, std::vector<std::optional<double>> values);
  void Clear() { rounds_.clear(); }
  // The controller's answer as a number: a ТИ value is a float's bits, others are counts.
  static double Decode(int type, std::uint32_t raw);
  // Rounds whose read of the signal failed.
  std::size_t Gaps(std::size_t signal) const;
  // "Время, с" and one column per signal name; ";" between fields, CR LF, UTF-8 with a BOM so
  // that spreadsheets set up for Russian open it as it is; an empty cell for a gap.
  std::string Csv() const;

 private:
  std::vector<TTrendSignal> signals_;
  std::deque<TRound> rounds_;
  std::size_t maxRounds_;
};

// The shortest text that reads back as the same double.
std::string ShortNumber(double v);

}  // namespace t32
