// The YAML parser's result as plain nodes with their lines, so that nothing
// outside parse.cc depends on libyaml.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

// The first YAML document of a text as a tree of plain nodes. Nodes sit in
// one array in document order (a node's children follow it), texts are views
// into the input where the input holds them verbatim and into an arena
// otherwise. No libyaml type leaves parse.cc.

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping, Alias };

enum class ScalarStyle : std::uint8_t {
  Plain,
  SingleQuoted,
  DoubleQuoted,
  Literal,
  Folded
};

struct Node {
  NodeKind kind = NodeKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;  // scalars only
  std::uint16_t tag = 0;   // index into Tree::tags; 0: no explicit tag
  std::uint32_t line = 0;  // where the node begins, counted from 1
  // Scalar: offset and length of the text. Offsets below the input's size
  //   are in the input, the others in the arena (offset - input size).
  // Sequence, Mapping: index one past the last node of the subtree, and the
  //   number of children (a mapping's alternate key, value).
  // Alias: index of the anchored node (kSelf when the alias stands inside its
  //   own anchored value), and the index of the anchor's name in Tree::names.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  static constexpr std::uint32_t kSelf = 0xFFFFFFFF;
};

struct Tree {
  std::vector<Node> nodes;         // empty: the text holds no document
  std::string_view input;          // the text parsed; must outlive the tree
  std::string arena;               // texts not found verbatim in the input
  std::vector<std::string> tags;   // tags[0] is "", then full tags as given by
                                   // the parser, e.g. "tag:yaml.org,2002:str"
  std::vector<std::string> names;  // anchor names of alias nodes
  // The scalars that carry an anchor ("q: &C text"), by node index in
  // document order, with the anchor's name.
  std::vector<std::pair<std::uint32_t, std::string>> anchoredScalars;
  // The line where a further document begins after the first (which alone
  // is read), or 0 when none does.
  std::uint32_t laterDocumentLine = 0;

  std::string_view text(const Node& n) const {
    if (n.a < input.size()) return input.substr(n.a, n.b);
    return std::string_view(arena).substr(n.a - input.size(), n.b);
  }
  std::string_view tag(const Node& n) const { return tags[n.tag]; }
};

// What the parser was reading when it failed, from its own account: the
// construct ("while scanning a quoted scalar") and the line it began on
// (0 when the parser gave none). For hints on how to mend the document.
struct ParseContext {
  std::string what;
  std::uint32_t line = 0;
};

// Parses the first document of text (what follows it is not looked at).
// Fails with a document error: "yaml: line N: DESCRIPTION", or without the
// line part for errors of the encoding, or "yaml: unknown anchor 'NAME'
// referenced". Nesting deeper than 10000 levels fails with "exceeded max
// depth of 10000"; a "%YAML" directive other than 1.1 is refused. Offsets
// and indexes are 32 bits: a text of 4 GiB or more fails with "yaml:
// document too large", and so, with its line, does a document whose nodes,
// or whose text and arena together, would go past that.
// On failure, context (when given) receives what the parser was reading.
// A long text is scanned on a second thread while the tree is built (Auto);
// the tree and the failures are the same either way.
enum class ParseThread : std::uint8_t { Auto, Never, Always };
Result<Tree> parseDocument(std::string_view text,
                           ParseContext* context = nullptr,
                           ParseThread thread = ParseThread::Auto);
