// Any bytes to both readers of the store. Whenever the reader of the
// written form takes a text, the YAML reader must read it too, to the very
// same records; and the text must be the rendering of those records exactly
// when the order of its entries is the key order (the text then stands for
// the rendering). Seeds: written stores and small edits of them (a byte
// changed, a line moved, entries swapped, a key renamed), in fuzz/written.
// A text that is the rendering also gets a few new answers, as a run
// records them, and its document in pieces must be the new rendering.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "yamldb/fastread.h"
#include "yamldb/read.h"
#include "yamldb/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto text = std::make_shared<const std::string>(
      reinterpret_cast<const char*>(data), size);
  Contents fast;
  bool rendering = false;
  TextLayout layout;
  if (!readWrittenForm(text, fast, &rendering, &layout)) return 0;
  Contents slow;
  if (!readStore(*text, slow)) std::abort();
  if (!(fast == slow)) std::abort();
  if (rendering != (render(fast) == *text)) std::abort();
  if (!rendering) return 0;
  // New answers by a user of the store and by a new one, to a question of
  // the store and to a new one, with keys taken from the input's bytes.
  std::vector<std::string> users{"fuzz\nuser"}, questions{"10"};
  if (!fast.Users.empty()) users.push_back(fast.Users.begin()->first);
  if (!fast.Knowledge.Questions.empty())
    questions.push_back(fast.Knowledge.Questions.begin()->first);
  for (std::size_t i = 0; i < 4; ++i) {
    std::string id(text->substr(i * 7 % (size + 1), 6));
    id += static_cast<char>('0' + i);
    if (fast.Knowledge.Answers.contains(id)) continue;
    const std::string& u = users[i % users.size()];
    const std::string& q = questions[i / 2 % questions.size()];
    const TextRef key = fast.keep(id);
    const auto ts = static_cast<std::int64_t>(i) << 40;
    fast.Knowledge.Answers.emplace(
        key, AnswerRecord{fast.keep(q), fast.keep(id), ts, fast.keep(u)});
    fast.Users[u].History[q].push_back(HistoryEntry{key, ts, i % 2 == 0});
  }
  std::string fresh, whole;
  for (std::string_view p : renderSpliced(fast, *text, layout, fresh))
    whole += p;
  if (whole != render(fast)) std::abort();
  return 0;
}
