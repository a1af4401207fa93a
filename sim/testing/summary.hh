#ifndef DBWSIM_SIM_TESTING_SUMMARY_HH_
#define DBWSIM_SIM_TESTING_SUMMARY_HH_

// Results of a sweep by matrix value: for every parameter of the cases' matrices and every
// value it took, how many cases passed and failed, and which failed. Read back from a JUnit
// file of `dbwsim test` (one shard's, or the merge of all), whose testcases carry their
// matrix values as properties "matrix.NAME".

#include <ostream>
#include <string>
#include <vector>

namespace dbwsim {
namespace testing {

struct ValueTally {
  std::string param;
  std::string value;
  int passed = 0;
  int failed = 0;  ///< failures and errors
  std::vector<std::string> failed_cases;
};

/// The tallies of a JUnit file, parameters in the order they first appear, values likewise.
/// Returns false with a message on `err` when the file cannot be read.
bool summarizeJUnit(const std::string& path, std::vector<ValueTally>& tallies, std::ostream& err);

/// The tallies as a table: parameter, value, passed, failed, the first failed cases.
void printSummary(const std::vector<ValueTally>& tallies, std::ostream& out);

/// The tallies as CSV (parameter,value,passed,failed,failed_cases), written as FILE.partial
/// and renamed into place. Returns false with a message on `err` when it cannot be written.
bool writeSummaryCsv(const std::vector<ValueTally>& tallies, const std::string& path,
                     std::ostream& err);

}  // namespace testing
}  // namespace dbwsim

#endif  // DBWSIM_SIM_TESTING_SUMMARY_HH_
