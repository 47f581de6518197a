// The printable documents an engineer hands over with a configuration: a summary page, the
// signal map of every output port as the control centre needs it, and the terminal list of
// every board. One self-contained HTML file with print styles (A4, a page per port, table
// heads repeated on every page), written as well-formed XHTML so that any XML tool reads it.
#pragma once
#include <string>
#include <vector>

namespace t32 {

class TDocument;
class TItem;

// What the file head says of the configuration (shown on the summary page as it stands).
struct TReportFileInfo {
  std::string path;
  std::string name;        // the "File:" field
  std::string date;
  std::string time;
  std::string checkValue;  // "0x1234ABCD"
};

// The file-head fields of a configuration file's bytes; empty fields where the bytes are short.
TReportFileInfo ReportFileInfo(const std::string& path, const std::string& fileBytes);

struct TReportOptions {
  TReportFileInfo file;
  // Output ports whose signal maps are printed; empty: every output port of the tree.
  std::vector<TItem*> ports;
};

std::string ConfigurationReportHtml(TDocument& doc, const TReportOptions& opt);

// Shortest text that reads back as the same float ("0.001", not "0.00100000005").
std::string FloatText(float v);

}  // namespace t32
