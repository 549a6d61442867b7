#include "yamldb/write.h"

// Stub until the writer lands.
std::string render(const yamlDB&) {
  return "knowledge:\n  questions: {}\n  answers: {}\nusers: {}\ncadence: []\n";
}
