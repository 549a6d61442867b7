#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "duration/duration.h"
#include "yamldb/db.h"

// The records of the store document, one struct for each of its mappings, in
// the document's own nesting: the reader fills them, the writer renders them,
// and yamlDB holds them. Plain data: any rule about them lives elsewhere.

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

// Everything the document holds: its top-level mapping.
struct contents {
  knowledge Knowledge;
  idMap<user> Users;
  std::vector<duration> Cadence;
  friend bool operator==(const contents&, const contents&) = default;
};
