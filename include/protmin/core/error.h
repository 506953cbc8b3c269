// The one error type of the library. Library code never ends the process: a
// condition it cannot go on from is thrown as protmin::Error, whose kind tells
// the program which exit status to give (the README's table).
#pragma once

#include <stdexcept>
#include <string>

namespace protmin {

enum class ErrorKind {
    DataMissing = 1,  // a data file cannot be opened or is damaged
    Usage = 2,        // a request that cannot mean anything (a selection that does not parse)
    BadInput = 3,     // the structure cannot be handled as it stands
    Output = 4,       // an output cannot be written
    NoMemory = 5,     // an allocation failed
    NotFinite = 6,    // an energy or a coordinate is NaN or infinite
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

}  // namespace protmin
