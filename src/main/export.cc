// recall --export: the questions of the deck as a TSV table that --import
// reads back to the same questions, clues and tags.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "main/cards.h"
#include "main/cards_detail.h"
#include "main/csv.h"
#include "printable.h"
#include "yamldb/keyorder.h"
#include "yamldb/writeback.h"
#include "yamldb/yamldb.h"

using namespace cardsDetail;

namespace {

// The table: a header naming the columns (question, as many clue columns
// as the question with the most clues has, tags), then a row for each
// question in the order of its identifier. At a terminal (shown), the
// fields' control characters are escaped.
std::string tableOf(const Contents& c, bool shown) {
  std::vector<std::string_view> ids;
  std::size_t clues = 0;
  for (const auto& [id, q] : c.Knowledge.Questions) {
    ids.push_back(id);
    clues = std::max(clues, q.Clues.size());
  }
  sortKeys(ids);
  auto field = [&](std::string_view f) {
    std::string written = csvField(f, '\t');
    return shown ? printableLines(written) : written;
  };
  std::string out = "question";
  for (std::size_t k = 0; k < clues; ++k) out += "\tclue";
  out += "\ttags\n";
  for (std::string_view id : ids) {
    const ::Question& q = c.Knowledge.Questions.find(id)->second;
    out += field(q.Q);
    for (std::size_t k = 0; k < clues; ++k)
      out += "\t" + (k < q.Clues.size() ? field(q.Clues[k]) : std::string());
    out += "\t" + field(joinTags(q.Tags)) + "\n";
  }
  return out;
}

}  // namespace

int Export(const CardOptions& o, std::FILE* out, std::FILE* err,
           const RunEnv& env) {
  Result<std::string> path = env.deckPath();
  if (!path) return failed(err, path.error());
  if (o.operand && isDeckOrBackup(*o.operand, *path))
    return failed(err, Error{printable(*o.operand) +
                             " is the deck or its backup: export to another "
                             "file"});
  Result<std::unique_ptr<yamlDB>> deck = yamlDB::open(*path);
  if (!deck) return failed(err, deck.error());
  if (!o.operand) {
    const std::string table =
        tableOf((*deck)->contents(), isatty(fileno(out)) == 1);
    if (Result<> w = writeOut(out, table); !w) return failed(err, w.error());
    return 0;
  }
  if (Result<> w = replaceFile(*o.operand, tableOf((*deck)->contents(), false));
      !w)
    return failed(err, w.error());
  return 0;
}
