// Generates the benchmarks' stores: seeded records of a chosen shape, written
// by the program's own writer, and the reviewer's input for a run on them.

#include "storegen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "duration/duration.h"
#include "yamldb/records.h"
#include "yamldb/write.h"

// The generator draws every choice from one seeded generator, so a shape
// always gives the same bytes. Texts come from small pools of words in
// several scripts; the records are then written by the program's own
// writer, so that the document is its written form.
//
// The reviewer "ana" has attempted every question. Exactly `due` of her
// questions have a net progress below the number of cadence steps and a last
// attempt long past, so they are due; all others have passed often enough
// to be past the end of the cadence, and are never due. Her answers and
// those of the other users together are exactly `answers`.

namespace {

// Builds a store in memory from one stream of random draws and renders it as a document.
// Identifiers and questions come first, then a pool of responses, then a plan of how many attempts
// each user makes at each question, and last the answers and histories that carry the plan out.
// The counts are settled before any answer is made, which is how the total and the number of due
// questions come out exact. As all stages share the stream, adding, dropping or moving a single
// draw changes everything generated after it. The reviewer's input script takes no draws and
// depends only on the due count.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, as it is the divisor.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Both ends are included: in(5, 12) adds below(8) to 5. Needs lo <= hi.
  int in(int lo, int hi) { return lo + static_cast<int>(below(hi - lo + 1)); }
  // Scales the top 53 bits by 2 to the power -53, which a double holds exactly, so the result is
  // at least 0 and always below 1.
  double unit() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[below(N)];
  }
};

// ---- pools -----------------------------------------------------------------

const std::array<const char*, 48> kEnglish = {
    "the",    "river",    "capital", "longest", "small",  "city",
    "prime",  "number",   "which",   "country", "planet", "system",
    "famous", "painter",  "war",     "year",    "first",  "element",
    "table",  "about",    "how",     "many",    "ocean",  "mountain",
    "verb",   "tense",    "past",    "form",    "word",   "means",
    "second", "language", "bone",    "human",   "body",   "largest",
    "desert", "north",    "south",   "between", "two",    "after",
    "before", "century",  "known",   "name",    "give",   "reason"};
const std::array<const char*, 24> kSpanish = {
    "buenos días", "la casa", "el perro",  "mañana", "corazón",   "canción",
    "niño",        "árbol",   "pequeño",   "señor",  "año nuevo", "jamón",
    "por favor",   "gracias", "¿qué tal?", "adiós",  "azúcar",    "camión",
    "lápiz",       "ratón",   "café",      "limón",  "avión",     "pingüino"};
const std::array<const char*, 16> kGerman = {
    "die Straße", "der Bär", "schön",    "Größe",  "müde",    "fünf",
    "Käse",       "über",    "Brötchen", "heißen", "Mädchen", "Fußball",
    "Grüße",      "Äpfel",   "Öl",       "süß"};
const std::array<const char*, 12> kJapanese = {
    "猫",     "犬",       "水",   "ありがとう", "こんにちは", "さようなら",
    "日本語", "カタカナ", "東京", "山",         "学校",       "電車"};
const std::array<const char*, 10> kRussian = {
    "слово", "книга", "дом",    "спасибо", "вода",
    "город", "друг",  "солнце", "мир",     "время"};
const std::array<const char*, 16> kTopics = {
    "spanish", "german", "math",  "geo",  "hist",   "chem",  "phys",  "bio",
    "music",   "art",    "verbs", "caps", "rivers", "poems", "japan", "words"};
// Some tags need care in YAML: a plain #hard would read as a comment and a plain 2024 as a number.
const std::array<const char*, 28> kTags = {
    "spanish", "german",    "japanese", "russian",  "math",   "geography",
    "history", "chemistry", "physics",  "biology",  "music",  "art",
    "verbs",   "nouns",     "grammar",  "capitals", "rivers", "primes",
    "poems",   "geografía", "日本語",   "ch-1",     "ch-2",   "year-1",
    "c++",     "#hard",     "2024",     "exam"};
const std::array<const char*, 8> kRhyme = {"Roses are red,",
                                           "violets are blue,",
                                           "sugar is sweet,",
                                           "and so are you.",
                                           "Twinkle, twinkle, little star,",
                                           "how I wonder what you are.",
                                           "Up above the world so high,",
                                           "like a diamond in the sky."};

std::string words(Rng& r, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) {
    if (k) s += ' ';
    s += r.pick(kEnglish);
  }
  return s;
}

// kind works as a percentage, and each threshold closes a band: below 40 is 40% of the questions,
// 40 to 54 another 15%. Texts may repeat, since only the identifiers have to be unique.
std::string questionText(Rng& r, int i, const std::string& id) {
  int kind = r.in(0, 99);
  std::string w;
  if (kind < 40) {
    w = words(r, r.in(5, 12));
    // Shifts an ASCII letter to upper case, 'r' to 'R'. The text has at least five words here, so
    // w[0] exists.
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w + "?";
  }
  if (kind < 55) {
    w = words(r, r.in(18, 40));
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w + ", and why?";
  }
  if (kind < 63) return std::string("Translate: ") + r.pick(kSpanish);
  if (kind < 70) {
    std::string s = "Finish the rhyme:";
    // The largest draws, at = 4 and lines = 4, read kRhyme[4] to kRhyme[7], the last entry. A
    // shorter kRhyme or a wider range would read past its end.
    int lines = r.in(2, 4), at = r.in(0, 4);
    for (int k = 0; k < lines; ++k) s += std::string("\n") + kRhyme[at + k];
    if (r.in(0, 3) == 0) s += "\n";  // some end with a line break
    return s;
  }
  if (kind < 74)
    return std::string("¿Cómo se dice «") + r.pick(kSpanish) + "» en inglés?";
  if (kind < 77)
    return std::string("Wie heißt „") + r.pick(kGerman) + "“ auf Englisch?";
  if (kind < 82)
    return std::string("「") + r.pick(kJapanese) + "」はどういう意味ですか？";
  if (kind < 85) return "img:" + id + ".png";
  if (kind < 88)
    return "What does \xF0\x9F\x98\x80 mean in a message " + std::to_string(i) +
           "?";
  if (kind < 90) return "Fill in:\t" + words(r, 3) + " ___";
  if (kind < 94)
    return std::string("Как по-английски «") + r.pick(kRussian) + "»?";
  // Unquoted, a leading dash and space would start a YAML list item, so this text makes the writer
  // and readers deal with quoting.
  if (kind < 97) return "- " + words(r, 4) + "?";
  return "What does \"" + std::string(r.pick(kSpanish)) + "\" mean, #" +
         std::to_string(i % 50) + "?";
}

std::string clueText(Rng& r) {
  int kind = r.in(0, 9);
  if (kind < 4)
    return "starts with " +
           std::string(1, static_cast<char>('A' + r.below(26)));
  if (kind < 6) return words(r, r.in(20, 35)) + ".";
  if (kind < 7) return "#" + std::to_string(r.in(1, 99)) + " in the list";
  if (kind < 8) return std::string("think of ") + r.pick(kGerman);
  if (kind < 9) return std::to_string(r.in(1, 9999));
  return std::string("rhymes with ") + r.pick(kSpanish);
}

// Bands of a percentage again, weighted towards short answers but with texts that YAML could
// misread: numbers, booleans, nulls, dates, leading dashes, tabs and line breaks.
std::string responseText(Rng& r) {
  int kind = r.in(0, 99);
  if (kind < 15) return words(r, r.in(1, 3));
  if (kind < 25) return r.pick(kSpanish);
  if (kind < 30) return r.pick(kGerman);
  if (kind < 48) return words(r, r.in(4, 12));
  if (kind < 56) return words(r, r.in(20, 60)) + ".";
  if (kind < 60) {
    std::string s = words(r, r.in(2, 6));
    for (int k = r.in(1, 3); k > 0; --k) s += "\n" + words(r, r.in(2, 8));
    return s;
  }
  if (kind < 67) {
    static const std::array<const char*, 8> nums = {
        "42", "3.14", "1000", "-5", "1e3", "007", "1_000", "12:30"};
    if (r.in(0, 1)) return std::to_string(r.in(0, 99999));
    return r.pick(nums);
  }
  if (kind < 71) {
    static const std::array<const char*, 9> flags = {
        "yes", "no", "y", "n", "true", "~", "null", "on", "2023-04-05"};
    return r.pick(flags);
  }
  if (kind < 75) return "it is: " + words(r, 2);
  if (kind < 77) return "- " + words(r, 2);
  if (kind < 80)
    return "it's " + words(r, 1) + ", item#" + std::to_string(r.in(1, 9));
  if (kind < 82) return words(r, 1) + "\t" + words(r, 1);
  if (kind < 84) return "\xF0\x9F\x98\x80 " + words(r, 2);
  if (kind < 87) return "";
  // Reached only by kind 87, and taken one time in three, so about 1 response in 300 begins with
  // bytes that cannot occur in UTF-8. The other two times fall through to the Japanese words.
  if (kind < 88 && r.in(0, 2) == 0)
    return std::string("\xFF\xFE") + words(r, 1);
  if (kind < 94) return r.pick(kJapanese);
  return r.pick(kRussian);
}

// Every form contains i, or i split into hundreds and remainder, so different questions get
// different identifiers: 214 gives ch2.14, 17 gives 100017 and 18 gives set_4_q18. Only the
// default form, 14 of every 20, takes a draw.
std::string questionId(Rng& r, int i) {
  switch (i % 20) {
    case 14:
    case 15:
      return "ch" + std::to_string(i / 100) + "." + std::to_string(i % 100);
    case 16: {
      static const std::array<const char*, 4> p = {"größe-", "日本語-",
                                                   "слово-", "café-"};
      return p[(i / 20) % 4] + std::to_string(i);
    }
    case 17:
      return std::to_string(100000 + i);
    case 18:
      return "set_" + std::to_string(i % 7) + "_q" + std::to_string(i);
    case 19:
      return "Q" + std::to_string(i);
    default:
      return std::string(r.pick(kTopics)) + "-" + std::to_string(i);
  }
}

// Writes 36 characters and a terminating zero, so out needs room for 37. Bytes are taken from the
// two draws by shifting, which gives the same text on machines of either byte order.
void uuid(Rng& r, char* out) {
  std::uint8_t b[16];
  std::uint64_t x = r.next(), y = r.next();
  for (int k = 0; k < 8; ++k) b[k] = static_cast<std::uint8_t>(x >> (8 * k));
  for (int k = 0; k < 8; ++k)
    b[8 + k] = static_cast<std::uint8_t>(y >> (8 * k));
  // Sets the version 4 and variant bits of a random UUID: a byte 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF in the next step.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789abcdef";
  int o = 0;
  for (int k = 0; k < 16; ++k) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping.
    if (k == 4 || k == 6 || k == 8 || k == 10) out[o++] = '-';
    out[o++] = hex[b[k] >> 4];
    out[o++] = hex[b[k] & 15];
  }
  out[o] = 0;
}

// ---- the store --------------------------------------------------------------

struct UserPlan {
  const char* id;
  double share;  // fraction of the questions attempted; < 0: a new user
};

// The first row must stay the reviewer: the code below treats user 0 as the one with due and
// mastered questions, and never draws against her share.
const UserPlan kUsers[] = {{"ana", 1.0},     {"ben", 0.6},     {"chloé", 0.3},
                           {"dmitri", 0.25}, {"eun-ji", 0.15}, {"farid", 0.1},
                           {"guo", 0.05},    {"hana", 0.3},    {"ivan", 0.2},
                           {"zoë", -1}};

const char* const kCadence[] = {"12h0m0s", "1d0s",    "3d0s",
                                "1w0s",    "2w0s",    "4w2d0s",
                                "8w4d0s",  "17w1d0s", "52w1d0s"};
// Serves both as the length of the cadence and as the least number of attempts at a mastered
// question, so adding a step also raises the number of answers a shape needs.
constexpr int kSteps = sizeof kCadence / sizeof kCadence[0];

// Each pair's attempts begin between kFrom and kStart and end before kUntil. kStart must stay
// below kUntil so that the range for the later times is never empty.
constexpr std::int64_t kFrom = 1546300800 * kSecond;   // 2019-01-01
constexpr std::int64_t kStart = 1672531200 * kSecond;  // 2023-01-01
constexpr std::int64_t kUntil = 1717200000 * kSecond;  // 2024-06-01

}  // namespace

// The replies repeat after eight questions, so the ninth is "Madrid" again. A due count of 0 gives
// an empty script.
std::string reviewScript(const StoreShape& shape) {
  static const std::array<const char*, 8> replies = {
      "Madrid",     "buenos días",
      "42",         "I think it is the Danube",
      "die Straße", "猫",
      "no idea",    "the second one, because it is longer"};
  std::string s;
  for (int k = 0; k < shape.due; ++k) {
    s += replies[k % replies.size()];
    s += "\ny\n";
  }
  return s;
}

// On failure facts is left untouched, and why may be null if the caller does not want the reason.
std::string generateStore(const StoreShape& shape, StoreFacts& facts,
                          std::string* why) {
  Rng r{shape.seed};
  const int nq = shape.questions;
  const int nu = sizeof kUsers / sizeof kUsers[0];
  if (nq < 1 || shape.due < 0 || shape.due > nq) {
    if (why)
      *why = "the due count must lie between 0 and the number of questions";
    return {};
  }

  // Questions, drawn in the order of their identifiers' numbers.
  Contents c;
  std::vector<std::string> qid(nq);
  for (int i = 0; i < nq; ++i) qid[i] = questionId(r, i);
  for (int i = 0; i < nq; ++i) {
    ::Question q;
    q.Q = questionText(r, i, qid[i]);
    // Ten equally likely slots: no clue in four, one in three, two in two and three in one, which
    // averages one clue per question.
    int clues = std::array<int, 10>{0, 0, 0, 0, 1, 1, 1, 2, 2, 3}[r.below(10)];
    for (int k = 0; k < clues; ++k) q.Clues.push_back(clueText(r));
    int tags = r.in(1, 3);
    for (int k = 0; k < tags; ++k) q.Tags.push_back(r.pick(kTags));
    if (!c.Knowledge.Questions.emplace(qid[i], std::move(q)).second) {
      if (why) *why = "two questions drew the same identifier";
      return {};
    }
  }

  // Responses come from a pool.
  std::vector<std::string> pool(4096);
  for (std::string& p : pool) p = responseText(r);

  // How many attempts each (user, question) pair gets. The reviewer first:
  // her due questions get 1 to 8 attempts, the others at least kSteps.
  std::vector<std::vector<std::pair<std::uint32_t, int>>> plan(nu);
  std::vector<char> isDue(nq, 0);
  {
    std::vector<std::uint32_t> all(nq);
    for (int i = 0; i < nq; ++i) all[i] = i;
    // A partial Fisher-Yates shuffle: step k swaps in one of the entries from k onwards, so the
    // first due entries are distinct questions. For 5 questions and 2 due, it picks among 5, then
    // among the remaining 4.
    for (int k = 0; k < shape.due; ++k)
      std::swap(all[k], all[k + r.below(nq - k)]);
    for (int k = 0; k < shape.due; ++k) isDue[all[k]] = 1;
  }
  std::int64_t anaBudget = shape.answers * 2 / 5, need = 0;
  for (int i = 0; i < nq; ++i) {
    // Eight attempts are fewer than the nine steps, so a due question stays below the end of the
    // cadence even when every attempt passes.
    int n = isDue[i] ? r.in(1, 8) : kSteps;
    plan[0].push_back({static_cast<std::uint32_t>(i), n});
    need += n;
  }
  // The reviewer aims for two fifths of the answers, but gets more when her minimum is higher.
  anaBudget = std::max(anaBudget, need);
  std::int64_t restPairs = 0;
  for (int u = 1; u < nu; ++u) {
    // Skipped before any draw, so a new user has an empty plan and takes nothing from the stream.
    if (kUsers[u].share < 0) continue;
    for (int i = 0; i < nq; ++i)
      if (r.unit() < kUsers[u].share)
        plan[u].push_back({static_cast<std::uint32_t>(i), 1});
    restPairs += plan[u].size();
  }
  // Checks the minimum first, which guarantees that the remainder shared out below is not
  // negative.
  if (anaBudget + restPairs > shape.answers) {
    if (why)
      *why = "too few answers: the shape needs at least " +
             std::to_string(anaBudget + restPairs);
    return {};
  }
  std::vector<std::uint32_t> mastered;
  for (int i = 0; i < nq; ++i)
    if (!isDue[i]) mastered.push_back(i);
  for (std::int64_t k = need; k < anaBudget; ++k) {
    // When every question is due there is nowhere to put extra attempts without breaking the limit
    // of eight, so the surplus goes to the other users instead.
    if (mastered.empty()) {
      anaBudget = need;
      break;
    }
    // plan[0] holds every question in index order, so a question number can be used directly as a
    // position in it.
    plan[0][mastered[r.below(mastered.size())]].second++;
  }
  std::int64_t rest = shape.answers - anaBudget - restPairs;
  // With no pair to receive the remainder, the draw below would divide by zero.
  if (restPairs == 0 && rest > 0) {
    if (why) *why = "too many answers for the questions";
    return {};
  }
  // Stores positions within plan[u], not question numbers, because the other users skip questions
  // and the two differ.
  std::vector<std::pair<int, std::size_t>> pairs;
  for (int u = 1; u < nu; ++u)
    for (std::size_t k = 0; k < plan[u].size(); ++k) pairs.push_back({u, k});
  for (std::int64_t k = 0; k < rest; ++k) {
    auto [u, at] = pairs[r.below(pairs.size())];
    plan[u][at].second++;
  }

  // The users and their attempts, oldest first within each pair.
  c.Knowledge.Answers.reserve(static_cast<std::size_t>(shape.answers));
  std::vector<std::int64_t> times;
  char id[37];
  for (int u = 0; u < nu; ++u) {
    // Indexing creates the record, so the new user appears in the store even without tags or
    // history.
    user& who = c.Users[kUsers[u].id];
    if (kUsers[u].share >= 0)
      for (int k = 0; k < 1 + u % 4; ++k)
        who.Tags.Assignments.push_back(kTags[(u * 7 + k * 5) % kTags.size()]);
    for (auto [q, n] : plan[u]) {
      times.resize(n);
      std::int64_t start =
          kFrom + static_cast<std::int64_t>(r.below(kStart - kFrom));
      for (std::int64_t& t : times)
        t = start + static_cast<std::int64_t>(r.below(kUntil - start));
      // Sorting makes the k-th attempt the k-th in time, so each history list is appended in
      // chronological order.
      std::sort(times.begin(), times.end());
      // Failures: for the reviewer's mastered questions few enough to keep
      // her net progress at the end of the cadence.
      int maxFails = (u == 0 && !isDue[q]) ? (n - kSteps) / 2 : n;
      int fails = 0;
      std::vector<HistoryEntry>& attempts = who.History[qid[q]];
      for (int k = 0; k < n; ++k) {
        uuid(r, id);
        const std::string& response = pool[r.below(pool.size())];
        bool pass = true;
        // The draw happens only while another failure is allowed, so changing the limit also
        // shifts all later draws.
        if (fails < maxFails && r.unit() < (u == 0 && !isDue[q] ? 0.3 : 0.25)) {
          pass = false;
          ++fails;
        }
        if (c.Knowledge.Answers.contains(id)) {
          if (why) *why = "two answers drew the same identifier";
          return {};
        }
        // The buffer id is overwritten for the next answer, so the answer and its history entry
        // both use the kept text. They also carry the same time.
        const TextRef key = c.keep(id);
        c.Knowledge.Answers.emplace(
            key, AnswerRecord{c.keep(qid[q]), c.keep(response), times[k],
                              c.keep(kUsers[u].id)});
        attempts.push_back(HistoryEntry{key, times[k], pass});
      }
    }
  }
  // The parsed value is used without a check, so every entry of kCadence must be a valid duration.
  for (const char* step : kCadence) c.Cadence.push_back(*parseDuration(step));

  facts.reviewer = kUsers[0].id;
  facts.due = shape.due;
  facts.users = nu;
  return render(c);
}
