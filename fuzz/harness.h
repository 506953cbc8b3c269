// The checks each fuzz target runs on one input, shared by the libFuzzer entry
// points (fuzz/fuzz_*.cpp) and by the test that replays the seed corpus and every
// input that once failed (tests/fuzz_corpus_test.cpp). Each returns an empty
// string when the input passed, otherwise what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// pdb::read on arbitrary bytes, then the numbering check.
std::string checkPdb(const std::uint8_t* data, std::size_t size);
// Parameter::read on arbitrary bytes, then a lookup of each kind.
std::string checkParameter(const std::uint8_t* data, std::size_t size);
// AminoRad::setParameter with a library file of arbitrary bytes. The first line of
// the input is the query ("<residue> <atom>"), the rest the file.
std::string checkLibrary(const std::uint8_t* data, std::size_t size);
// The whole run, small: the first byte picks the two methods and step counts
// (1 to 4 each), the rest is the structure. dataDir holds parm94.dat and nAminoRad/.
// A structure with a finite energy and coordinates within 1e4 A must come out of
// minimisation finite.
std::string checkRun(const std::uint8_t* data, std::size_t size, const std::string& dataDir);

// The entry reader on arbitrary bytes with the shipped name table: it refuses with
// protmin::Error or gives residues numbered 1, 2, 3, ... with finite coordinates.
std::string checkEntry(const std::uint8_t* data, std::size_t size, const std::string& dataDir);
// The same checks on an mmCIF file: "data_fuzz" and a line end, then the bytes.
std::string checkMmcif(const std::uint8_t* data, std::size_t size, const std::string& dataDir);
// The option form's whole run through the front door: a whole entry read with
// hydrogens built, its energy, and when that is finite with coordinates within
// 1e4 A, a few minimisation steps that must end finite and write.
std::string checkOptionRun(const std::uint8_t* data, std::size_t size, const std::string& dataDir);

// What an entry point returns for a check's result: a failure is reported and
// aborts, so that libFuzzer keeps the input.
int verdict(const std::string& failure);

}  // namespace fuzzing
