#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "duration/duration.h"
#include "yamldb/db.h"

// Mappings keyed by identifiers. Unordered: the writer sorts the keys.
template <class V>
using idMap = std::unordered_map<std::string, V>;

struct tags {
  std::vector<IDT> Assignments;
  friend bool operator==(const tags&, const tags&) = default;
};

struct user {
  tags Tags;
  idMap<std::vector<::History>> History;
  friend bool operator==(const user&, const user&) = default;
};

struct knowledge {
  idMap<::Question> Questions;
  idMap<::Answer> Answers;
  friend bool operator==(const knowledge&, const knowledge&) = default;
};

// The store: everything in the document, and the path it came from.
struct yamlDB final : DB {
  std::string addr;  // not part of the document
  knowledge Knowledge;
  idMap<user> Users;
  std::vector<duration> Cadence;

  ::Answer Answer(const IDA& id) const override;
  void Close() override;
  std::map<IDQ, std::vector<::History>> HistoryOf(const IDU& u) const override;
  std::pair<IDA, ::Answer> LastAnswer(const IDU& u, const IDQ& q) const override;
  std::int64_t Next(const IDU& u, const IDQ& q) const override;
  Result<> PushAnswer(const IDU& u, const IDQ& q, const Renderable& response,
                      bool pass) override;
  ::Question Question(const IDQ& id) const override;
  const std::string& Document() override;

  // The time of u's latest attempt on q; 0 (the Unix epoch) when none.
  std::int64_t lastTS(const IDU& u, const IDQ& q) const;

  // Builds the index behind LastAnswer from Answers; called once the store
  // is read.
  void indexAnswers();

 private:
  std::optional<std::string> document_;  // the rendering, while unchanged
};

// Builds a store with addr = path and fills it from the file at path.
// Fails with "open PATH: reason", "read PATH: reason" or a reading failure.
Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path);
