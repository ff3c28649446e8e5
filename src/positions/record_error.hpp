#pragma once
// A stored or handed-in record of the wrong shape (a text member that is not
// text, a flag that is not true or false, a list that is not a list). Numbers
// raise base::NumberError instead; both derive from std::invalid_argument.
#include <stdexcept>

namespace positions {

class RecordError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace positions
