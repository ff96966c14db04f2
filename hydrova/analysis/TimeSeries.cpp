#include "hydrova/analysis/TimeSeries.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Hydrova::LB::Analysis {

TimeSeriesWriter::TimeSeriesWriter(const std::string& path, std::vector<Column> columns)
    : path_(path), columns_(columns.size()), file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::string header;
  for (const Column& c : columns) header += (header.empty() ? "" : ",") + c.name + " [" + c.unit + "]";
  header += "\n";
  if (std::fputs(header.c_str(), file_.get()) < 0 || std::fflush(file_.get()) != 0)
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

void TimeSeriesWriter::write(const std::vector<double>& row) {
  if (row.size() != columns_)
    throw std::invalid_argument("a row of " + std::to_string(row.size()) + " values for " + std::to_string(columns_) +
                                " columns of " + path_);
  std::string line;
  char number[32];
  for (std::size_t k = 0; k < row.size(); ++k) {
    std::snprintf(number, sizeof number, "%.17g", row[k]);
    if (k) line += ',';
    line += number;
  }
  line += '\n';
  if (std::fputs(line.c_str(), file_.get()) < 0 || std::fflush(file_.get()) != 0)
    throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
}

}  // namespace Hydrova::LB::Analysis
