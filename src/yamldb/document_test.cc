// Which document a store writes for its contents: the text read itself, that
// text spliced after new answers, or a fresh rendering, and when each stops.
#include "yamldb/document.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testutil.h"
#include "yamldb/fastread.h"

namespace {

Contents sample() {
  Contents c;
  c.Knowledge.Questions["q"] = {"Q?", {"clue"}, {"t"}};
  c.Knowledge.Answers = {{"x", {"q", "yes", 5, "ann"}}};
  c.Users["ann"].History["q"] = {{"x", 5, true}};
  c.Cadence = {{kDay}};
  return c;
}

std::string joined(const std::vector<std::string_view>& pieces) {
  std::string s;
  for (std::string_view p : pieces) s += p;
  return s;
}

// An answer and its history entry, as PushAnswer adds them.
void addAnswer(Contents& c, const char* id, std::int64_t ts) {
  const TextRef key = c.keep(id);
  c.Knowledge.Answers.emplace(key, AnswerRecord{"q", "again", ts, "ann"});
  c.Users["ann"].History["q"].push_back(HistoryEntry{key, ts, false});
}

TEST(DocumentTest, ContentsMadeInTheProgramAreRenderedOnce) {
  Contents c = sample();
  StoreDocument doc;
  std::vector<std::string_view> pieces = doc.pieces(c);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], render(c));
  EXPECT_EQ(doc.pieces(c)[0].data(), pieces[0].data());
  EXPECT_EQ(doc.whole(c).data(), pieces[0].data());
  EXPECT_FALSE(doc.isText(pieces));

  addAnswer(c, "y", 6);
  doc.answersAdded();
  pieces = doc.pieces(c);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], render(c));
}

TEST(DocumentTest, TheWritersOwnTextIsTheDocumentThenItsSlices) {
  // The text read as the opening reads the writer's own form.
  auto read = std::make_shared<const std::string>(render(sample()));
  const std::string* text = read.get();
  Contents c;
  bool rendering = false;
  auto layout = std::make_unique<TextLayout>();
  ASSERT_TRUE(readWrittenForm(read, c, &rendering, layout.get()));
  ASSERT_TRUE(rendering);
  StoreDocument doc(text->size(), true, std::move(read), std::move(layout));

  // Unchanged: the text itself, known as such without a look at its bytes.
  std::vector<std::string_view> pieces = doc.pieces(c);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].data(), text->data());
  EXPECT_EQ(pieces[0].size(), text->size());
  EXPECT_TRUE(doc.isText(pieces));
  EXPECT_EQ(&doc.whole(c), text);

  // After new answers: slices of the text and a few pieces, made once; whole,
  // the same bytes joined, which the pieces then are.
  addAnswer(c, "y", 6);
  doc.answersAdded();
  pieces = doc.pieces(c);
  EXPECT_GT(pieces.size(), 1u);
  EXPECT_EQ(joined(pieces), render(c));
  EXPECT_FALSE(doc.isText(pieces));
  EXPECT_EQ(doc.pieces(c), pieces);
  const std::string& whole = doc.whole(c);
  EXPECT_EQ(whole, render(c));
  EXPECT_EQ(doc.pieces(c), (std::vector<std::string_view>{whole}));

  // Forgotten, as when the contents changed some other way: rendered afresh.
  c.Knowledge.Questions["p"] = {"P?", {}, {}};
  doc.forget();
  pieces = doc.pieces(c);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], render(c));
  EXPECT_FALSE(doc.isText(pieces));
}

}  // namespace
