// The picture of a question whose text begins with "img:", drawn in the
// terminal by the chafa program when it is installed; the file's name is
// never shown, since it would often give the answer away.
#pragma once

#include <string>
#include <string_view>

#include "main/env.h"

// Where the pictures of a deck are and what draws them, found once a run.
class Pictures {
 public:
  // Relative picture names are taken beside the deck at deckPath (beside
  // its target, for a link); chafa is looked for in env.path, in its
  // absolute directories only.
  Pictures(const RunEnv& env, const std::string& deckPath);

  // Draws the picture named (the question's text after "img:", surrounding
  // spaces left out) on standard output, a terminal, sized to fit it. When
  // chafa is not installed, the file cannot be read or chafa cannot draw
  // it, says so in one line starting with "> " instead.
  void show(std::string_view name) const;

  // The absolute path of the picture named; empty for no name.
  std::string pathOf(std::string_view name) const;

 private:
  std::string deckDir_;  // absolute, with a "/" at the end
  std::string chafa_;    // absolute; empty when not found
};
