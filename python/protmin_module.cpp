// The extension protmin._protmin, which the package protmin (python/protmin/)
// presents as `protmin`: protmin::Structure (the library's front door) with
// NumPy arrays for coordinates and forces and Python's own ways of failing and
// warning. Library failures arrive as protmin.Error (with the program's exit
// status as `status`), bad arguments as ValueError or IndexError, and the
// library's messages as protmin.ProtminWarning, never on standard output.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "protmin/core/config.h"
#include "protmin/core/message.h"
#include "protmin/protmin.h"
#include "protmin/version.h"

namespace py = pybind11;

namespace {

// Created during module import as a subclass of UserWarning and used as the category of every
// warning that warn issues; it stays null until then.
PyObject* warningCategory = nullptr;  // protmin.ProtminWarning, set at import

// The library has one message sink for the process. While any call of this module
// runs library code, the sink below collects the text; the first call in installs
// it and the last one out puts back the sink it found. Calls from several Python
// threads (minimize lets others run) share what was collected: each call warns
// about the whole lines present when it ends.
struct Collected {
    std::mutex installing;  // users, previous; never taken inside the sink
    // Number of MessagesAsWarnings objects still counted in; the collecting sink is installed when
    // this goes from 0 to 1 and the previous sink is restored when it falls back to 0.
    int users = 0;
    // The sink that setMessageSink returned when the first user installed the collector; it is
    // handed back to the library when the last user leaves.
    protmin::MessageSink previous;
    std::mutex text;  // pending; taken inside the sink (under the library's lock)
    // Raw text in the order the sink received it, from any thread; it can end in the middle of a
    // line.
    std::string pending;
};

Collected& collected() {
    // Built on first use (the language makes that initialisation thread-safe), and no delete ever
    // runs for it.
    static Collected* c = new Collected;  // outlives every call, even at exit
    return *c;
}

class MessagesAsWarnings {
public:
    MessagesAsWarnings() {
        // Counting in under the installing lock means two threads entering together cannot both
        // see 0. For example, the first goes 0 to 1 and installs, and the second goes 1 to 2 and
        // installs nothing.
        Collected& c = collected();
        const std::lock_guard<std::mutex> hold(c.installing);
        // The sink captures nothing and looks the collector up again. It only appends text and
        // leaves splitting into lines to warn.
        if (c.users++ == 0)
            c.previous = protmin::setMessageSink([](std::string_view text) {
                Collected& c = collected();
                const std::lock_guard<std::mutex> hold(c.text);
                c.pending.append(text);
            });
    }
    // Each object accounts for exactly one count in users, so a copy would count out twice.
    MessagesAsWarnings(const MessagesAsWarnings&) = delete;
    MessagesAsWarnings& operator=(const MessagesAsWarnings&) = delete;
    // If warn already counted this object out, uninstall does nothing here, so users drops once
    // per object on every exit path.
    ~MessagesAsWarnings() { uninstall(); }

    // With the interpreter held. `strict`: a warning turned into an exception (by
    // a filter) is raised; otherwise it is dropped, so that a failure in flight
    // stays the one reported.
    void warn(bool strict) {
        // Counting out first decides whether this is the last call, so only the last one takes an
        // unfinished trailing line.
        const bool last = uninstall();
        std::string lines;
        {
            Collected& c = collected();
            const std::lock_guard<std::mutex> hold(c.text);
            // A line still being written by another call is left to that call.
            const std::size_t end = last ? c.pending.size() : c.pending.rfind('\n') + 1;
            // Example: if pending is "a\nb" and another call is still running, rfind gives 1 and
            // end is 2, so "a\n" is taken and "b" is left. With no newline, rfind gives npos and
            // adding 1 wraps to 0, so nothing is taken.
            lines = c.pending.substr(0, end);
            c.pending.erase(0, end);
        }
        // The taken text is split at each '\n'; a final piece with no newline, which only the last
        // call can have, still counts as a line.
        std::size_t from = 0;
        while (from < lines.size()) {
            std::size_t to = lines.find('\n', from);
            if (to == std::string::npos) to = lines.size();
            std::string line = lines.substr(from, to - from);
            from = to + 1;
            // Trailing spaces, tabs and carriage returns are cut. A line made only of these gets
            // npos from find_last_not_of, which becomes 0 after adding 1, so it ends up empty and
            // is skipped.
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (line.empty()) continue;
            // PyErr_WarnEx returns 0 when the warning was shown or filtered away, and -1 when a
            // filter turned it into an exception that is now pending.
            if (PyErr_WarnEx(warningCategory, line.c_str(), 1) == 0) continue;
            if (strict) throw py::error_already_set();
            // In non-strict mode the pending exception is cleared and the remaining lines are
            // dropped. They were already erased from pending, so no later call reports them.
            PyErr_Clear();
            return;
        }
    }

private:
    // True from construction; the first uninstall clears it, so a later warn or the destructor
    // does not count out again.
    bool installed = true;

    // Puts back the previous sink when this is the last call out; true then.
    bool uninstall() {
        if (!installed) return false;
        installed = false;
        Collected& c = collected();
        const std::lock_guard<std::mutex> hold(c.installing);
        if (--c.users > 0) return false;
        // The collecting sink that setMessageSink returns is discarded, and nothing collects after
        // this point.
        protmin::setMessageSink(std::move(c.previous));
        // Leaves previous empty, whatever state the move left it in, before the next first user
        // stores into it.
        c.previous = nullptr;
        return true;
    }
};

// Runs library code with its messages turned into warnings once it returns or fails.
template <class Call>
auto guarded(Call&& call) -> std::invoke_result_t<Call> {
    // Built before the call so messages written during it are collected. Its destructor counts out
    // on every path, including the rethrows below.
    MessagesAsWarnings messages;
    try {
        // Split at compile time because `auto result = call()` cannot hold void.
        if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
            call();
            // A warning that a filter turns into an error throws error_already_set here. The catch
            // below passes it on and any result is discarded.
            messages.warn(true);
        } else {
            auto result = call();
            messages.warn(true);
            return result;
        }
    } catch (const py::error_already_set&) {
        // An error_already_set thrown by the call itself also passes here without warnings. Its
        // collected text stays in pending, and a later call's warn takes it from the front.
        throw;  // a warning raised as an error: already reported
    } catch (...) {
        // Non-strict, so a warning raised as an error cannot replace the library exception that is
        // still propagating.
        messages.warn(false);
        throw;
    }
}

// Exact, case-sensitive match; any other name is a ValueError that lists the two choices.
protmin::Objective objectiveNamed(const std::string& name) {
    if (name == "forcefield") return protmin::Objective::ForceField;
    if (name == "classic") return protmin::Objective::Classic;
    throw py::value_error("unknown objective " + name + " (forcefield, classic)");
}

// A name must equal exactly what methodName returns for one of the three listed methods.
protmin::Method methodNamed(const std::string& name) {
    for (protmin::Method m : {protmin::Method::LBFGS, protmin::Method::CG, protmin::Method::SD})
        if (name == protmin::methodName(m)) return m;
    throw py::value_error("unknown method " + name + " (LBFGS, CG, SD)");
}

// Flat x0 y0 z0 x1 ... as a NumPy array (atoms, 3).
py::array_t<double> byAtom(const std::vector<double>& flat) {
    // A freshly allocated array is C-contiguous, so one linear copy fills it row by row:
    // flat[3i+k] lands at out[i, k].
    py::array_t<double> out({flat.size() / 3, std::size_t{3}});
    std::copy(flat.begin(), flat.end(), out.mutable_data());
    return out;
}

void requireResidue(const protmin::Structure& s, std::size_t number) {
    // Residues are 1-based, so 0 and anything above residueCount are rejected. Example with 42
    // residues: "no residue 0 (1..42)".
    if (number < 1 || number > s.residueCount())
        throw py::index_error("no residue " + std::to_string(number) + " (1.." + std::to_string(s.residueCount()) + ")");
}

void requireTorsionName(const std::string& name, std::initializer_list<std::string_view> names) {
    // Exact match against the caller's list, which differs between torsion and turn.
    for (std::string_view n : names)
        if (name == n) return;
    std::string list;
    // A separator is added only when list already holds a name, giving for example "phi, psi".
    for (std::string_view n : names) list += (list.empty() ? "" : ", ") + std::string(n);
    throw py::value_error("unknown torsion " + name + " (" + list + ")");
}

// A single-character str for char fields; blank fields come out as " ".
std::string charText(char c) { return std::string(1, c); }

}  // namespace

PYBIND11_MODULE(_protmin, m) {
    using protmin::Structure;
    m.doc() = "Protein structures under the AMBER parm94 force field: energies, forces, minimisation, torsions, "
              "clashes.";
    m.attr("__version__") = protmin::version();
    // Static so the exception type outlives module initialisation and the translator lambda can
    // use it without capturing anything.
    static py::exception<protmin::Error> error(m, "Error");
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Only protmin::Error is caught. Any other exception leaves the translator and goes on
            // to pybind11's remaining translators.
            if (p) std::rethrow_exception(p);
        } catch (const protmin::Error& e) {
            // The instance is built by calling the exception type with the message, then given
            // status. Raising that instance lets Python code read err.status.
            py::object instance = py::reinterpret_borrow<py::object>(error.ptr())(e.what());
            instance.attr("status") = static_cast<int>(e.kind());  // the program's exit status
            PyErr_SetObject(error.ptr(), instance.ptr());
        }
    });
    // UserWarning as the base, so filters written for UserWarning also apply to these messages.
    warningCategory = PyErr_NewExceptionWithDoc("protmin.ProtminWarning",
                                                "A message of the library (a record it could not read, say).",
                                                PyExc_UserWarning, nullptr);
    // On failure Python already holds the error, and throwing error_already_set makes the import
    // fail with it.
    if (warningCategory == nullptr) throw py::error_already_set();
    // Borrowed because add_object takes its own reference, while the global keeps the creation
    // reference for the life of the process.
    m.add_object("ProtminWarning", py::reinterpret_borrow<py::object>(warningCategory));
    m.def("data_directory", &protmin::dataDirectory, "Where the force-field data is read from (PROTMIN_DATA wins).");
    // For the package: the data it ships, or the installed data relative to it.
    m.def("_set_data_directory", &protmin::setDataDirectory, py::arg("directory"));
    m.attr("_data_from_package") = PROTMIN_DATA_FROM_PACKAGE;

    py::class_<protmin::AtomInfo>(m, "Atom", "One atom's names and numbers as read (blank fields are ' ').")
        .def_readonly("serial", &protmin::AtomInfo::serial, "1-based, in output order")
        .def_readonly("name", &protmin::AtomInfo::name)
        .def_readonly("residue_name", &protmin::AtomInfo::residueName)
        .def_readonly("residue_number", &protmin::AtomInfo::residueNumber, "as read")
        .def_property_readonly("insertion_code", [](const protmin::AtomInfo& a) { return charText(a.insertionCode); })
        .def_property_readonly("chain", [](const protmin::AtomInfo& a) { return charText(a.chain); })
        .def_readonly("element", &protmin::AtomInfo::element)
        .def_readonly("residue", &protmin::AtomInfo::residue, "1-based residue index, as torsion() takes it")
        .def_readonly("built", &protmin::AtomInfo::built, "added by protmin (hydrogens, OXT, side chains)")
        .def("__repr__", [](const protmin::AtomInfo& a) {
            // Example: chain 'A', residue number 12, insertion code 'B' gives "A:12B". A blank
            // chain gives just "12".
            std::string residue = a.chain == ' ' ? "" : charText(a.chain) + ":";
            residue += std::to_string(a.residueNumber);
            if (a.insertionCode != ' ') residue += a.insertionCode;
            return "<protmin.Atom " + std::to_string(a.serial) + " " + a.name + " " + a.residueName + " " + residue + ">";
        });

    py::class_<Structure>(m, "Structure", "A PDB entry read and built for the force field as a run builds it.")
        .def(py::init([](const std::filesystem::path& path, int model, const std::string& his, bool hydrogens,
                         bool rebuildSideChains, bool wholeEntry, bool strip,
                         const std::optional<std::filesystem::path>& dataDir, bool rebuildHydrogens,
                         const std::string& modified) {
                 // Checked before any library code runs, so bad arguments raise ValueError and no
                 // messages are collected.
                 if (his != "HID" && his != "HIE" && his != "HIP")
                     throw py::value_error("his must be HID, HIE or HIP, not '" + his + "'");
                 if (modified != "parent" && modified != "other")
                     throw py::value_error("modified must be parent or other, not '" + modified + "'");
                 protmin::LoadOptions o;
                 o.wholeEntry = wholeEntry;
                 o.model = model;
                 o.histidine = his;
                 o.buildHydrogens = hydrogens;
                 o.rebuildSideChains = rebuildSideChains;
                 o.rebuildHydrogens = rebuildHydrogens;
                 o.keepOthers = !strip;
                 // Any value other than "parent" is "other" here, because the check above admits
                 // only those two.
                 o.modifiedAsParent = modified == "parent";
                 // Set only when given; otherwise the LoadOptions default stays in place.
                 if (dataDir) o.dataDirectory = dataDir->string();
                 return guarded([&] { return Structure(path.string(), o); });
             }),
             py::arg("path"), py::kw_only(), py::arg("model") = 0, py::arg("his") = "HID", py::arg("hydrogens") = true,
             py::arg("rebuild_side_chains") = false, py::arg("whole_entry") = true, py::arg("strip") = false,
             py::arg("data_dir") = py::none(), py::arg("rebuild_hydrogens") = false, py::arg("modified") = "parent",
             "Reads every chain of the entry (PDB or mmCIF, plain or gzip; or, whole_entry=False, the first chain "
             "numbered 1, 2, 3, ... as the five-argument form reads it) and builds missing hydrogens and OXT atoms "
             "(hydrogens=False: none; rebuild_hydrogens=True: every hydrogen afresh). Ligands, ions and water are "
             "kept as fixed atoms (strip=True: left out); modified amino acids are read as their parent residue "
             "(modified='other': as other records).")
        .def(
            "select", [](const Structure& s, const std::string& expression) {
                // std::vector<bool> is bit-packed and has no contiguous data to copy, so the mask
                // is copied element by element into a 1-D bool array.
                const std::vector<bool> mask = guarded([&] { return s.select(expression); });
                py::array_t<bool> out(static_cast<py::ssize_t>(mask.size()));
                for (std::size_t i = 0; i < mask.size(); ++i) out.mutable_at(static_cast<py::ssize_t>(i)) = mask[i];
                return out;
            },
            py::arg("expression"), "One bool per atom for a selection (docs/selection.md).")
        .def(
            "set_fixed", [](Structure& s, const std::vector<bool>& atoms) { guarded([&] { s.setFixed(atoms); }); },
            py::arg("atoms"), "Atoms minimize() does not move (one bool per atom; empty: none).")
        .def(
            "set_restraints",
            [](Structure& s, const std::vector<bool>& atoms, double k) { guarded([&] { s.setRestraints(atoms, k); }); },
            py::arg("atoms"), py::arg("k") = 10.0,
            "Harmonic restraints k |x - x0|^2 (kcal/mol/A^2) toward the coordinates as loaded.")
        .def(
            "set_solvent",
            [](Structure& s, const std::string& solvent) {
                // Checked before guarded runs; afterwards "vacuum" is whatever is neither "gb" nor
                // "rdie".
                if (solvent != "vacuum" && solvent != "gb" && solvent != "rdie")
                    throw py::value_error("solvent must be vacuum, gb or rdie");
                guarded([&] {
                    s.setSolvent(solvent == "gb"     ? protmin::Solvent::GB
                                 : solvent == "rdie" ? protmin::Solvent::DistanceDependent
                                                     : protmin::Solvent::Vacuum);
                });
            },
            py::arg("solvent"), "vacuum; gb: generalized Born (OBC II) with the surface term, in total; rdie: dielectric 4r.")
        .def_property(
            "cutoff", &Structure::cutoff, [](Structure& s, double r) { guarded([&] { s.setCutoff(r); }); },
            "Non-bonded pairs counted only within this distance (A, from 4; 0: all pairs) by energies(), forces() "
            "and minimize(): vdW and the Coulomb force switched off from R - 2 A (rdie: a reaction field).")
        .def_property_readonly("atom_count", &Structure::atomCount)
        .def_property_readonly("residue_count", &Structure::residueCount)
        .def_property_readonly("notes", &Structure::notes, "What the reading and building did, one line each.")
        .def_property_readonly("atoms", &Structure::atoms, "One protmin.Atom per atom, in output order.")
        .def_property(
            "coordinates", [](const Structure& s) { return byAtom(s.coordinates()); },
            [](Structure& s, const py::array_t<double, py::array::c_style | py::array::forcecast>& xyz) {
                // forcecast converts other dtypes and c_style makes the array row-major, so data()
                // holds x0 y0 z0 x1 ... in the flat layout the library uses.
                if (xyz.ndim() != 2 || static_cast<std::size_t>(xyz.shape(0)) != s.atomCount() || xyz.shape(1) != 3)
                    throw py::value_error("coordinates must have shape (" + std::to_string(s.atomCount()) + ", 3)");
                s.setCoordinates({xyz.data(), static_cast<std::size_t>(xyz.size())});
            },
            "A copy of the coordinates, (atoms, 3) in angstrom; assigning writes them back.")
        .def(
            "energies",
            [](Structure& s) {
                const protmin::Energies e = guarded([&] { return s.energies(); });
                py::dict d;
                // Each entry of kEnergyTerms pairs a name with a pointer to a member of Energies,
                // so the dict keys and their order follow that table.
                for (const protmin::EnergyTerm& t : protmin::kEnergyTerms) d[t.name] = e.*t.value;
                return d;
            },
            "The reported energy terms, kcal/mol, under the names of the program's record: total, bond, angle, "
            "dihedral, improper, vdw, vdw14, elec, elec14, gb, sa (in total with a solvent model) and restraint "
            "(not in total).")
        .def(
            "forces",
            [](Structure& s, const std::string& objective) {
                // Resolved before guarded runs, so an unknown name is a ValueError raised with no
                // messages collected.
                const protmin::Objective o = objectiveNamed(objective);
                return byAtom(guarded([&] { return s.forces(o); }));
            },
            py::arg("objective") = "forcefield", "Minus the gradient, (atoms, 3) in kcal/mol/A.")
        .def(
            "minimize",
            [](Structure& s, const std::vector<std::string>& methods, const std::vector<int>& steps, double tolerance,
               double maxForce, double maxStep, const std::string& objective) {
                // Methods and steps pair up by position. For example, ["CG", "LBFGS"] with [200,
                // 5000] gives a CG phase of 200 steps and then LBFGS for 5000.
                if (methods.empty() || methods.size() != steps.size())
                    throw py::value_error("give as many step counts as methods, at least one");
                protmin::MinimizeSettings settings;
                // Removes whatever phases MinimizeSettings starts with, so only the caller's
                // phases run.
                settings.phases.clear();
                for (std::size_t p = 0; p < methods.size(); ++p) settings.phases.push_back({methodNamed(methods[p]), steps[p]});
                settings.objective = objectiveNamed(objective);
                settings.rmsForceTolerance = tolerance;
                settings.maxForceTolerance = maxForce;
                settings.maxStep = maxStep;
                const protmin::Minimization r = guarded([&] {
                    // The interpreter is released only inside the lambda and taken back when it
                    // returns, before guarded calls warn, which needs the interpreter. Meanwhile
                    // other Python threads can run other calls of this module, which share the
                    // collected messages.
                    py::gil_scoped_release free;
                    return s.minimize(settings);
                });
                py::list out;
                for (std::size_t p = 0; p < r.results.size(); ++p) {
                    const protmin::MinimizeResult& phase = r.results[p];
                    py::dict d;
                    // Each summary is labelled with the name the caller gave for that phase.
                    d["method"] = methods[p];
                    d["iterations"] = phase.iterations;
                    d["evaluations"] = phase.evaluations;
                    d["stopped_by"] = protmin::stopReasonName(phase.reason);
                    d["energy"] = phase.energy;
                    d["rms_force"] = phase.rmsForce;
                    d["max_force"] = phase.maxForce;
                    out.append(d);
                }
                return out;
            },
            py::arg("methods") = std::vector<std::string>{"LBFGS"}, py::arg("steps") = std::vector<int>{5000},
            py::arg("tolerance") = 0.5, py::arg("max_force") = 0.0, py::arg("max_step") = 0.3,
            py::arg("objective") = "forcefield",
            "Minimises phase by phase as the option form does, letting other Python threads run; one summary dict "
            "per phase.")
        .def(
            "torsion",
            [](const Structure& s, std::size_t residue, const std::string& name) {
                requireResidue(s, residue);
                // Reading accepts omega and chi3 as well, while turn below accepts only phi, psi,
                // chi1 and chi2.
                requireTorsionName(name, {"phi", "psi", "omega", "chi1", "chi2", "chi3"});
                return guarded([&] { return s.torsion(residue, name); });
            },
            py::arg("residue"), py::arg("name"), "Degrees in (-180, 180], None when the residue lacks it.")
        .def(
            "turn",
            [](Structure& s, std::size_t residue, const std::string& name, double degrees) {
                requireResidue(s, residue);
                requireTorsionName(name, {"phi", "psi", "chi1", "chi2"});
                guarded([&] { s.turn(residue, name, degrees); });
            },
            py::arg("residue"), py::arg("name"), py::arg("degrees"),
            "Turns phi, psi, chi1 or chi2; a positive angle lowers the torsion by that much.")
        .def("clashes",
             [](Structure& s) {
                 const protmin::ClashCounts c = guarded([&] { return s.clashes(); });
                 py::dict d;
                 d["main_main"] = c.mainChain;
                 d["all"] = c.all;
                 return d;
             })
        .def(
            "remove_clashes",
            [](Structure& s, std::int32_t seed) {
                // The stream is seeded from the argument, -5 by default, so equal seeds give the
                // same random sequence for the call.
                protmin::RandomStream stream(seed);
                guarded([&] { s.removeClashes(stream); });
            },
            py::arg("seed") = -5)
        .def(
            "monte_carlo",
            [](Structure& s, std::int32_t seed) {
                protmin::RandomStream stream(seed);
                // Returns whatever monteCarlo returns, after its messages have become warnings.
                return guarded([&] { return s.monteCarlo(stream); });
            },
            py::arg("seed") = -5, "Walks to the lowest state met and returns its reduced energy.")
        .def(
            "write",
            [](const Structure& s, const std::filesystem::path& path) { guarded([&] { s.write(path.string()); }); },
            py::arg("path"), "PDB, or mmCIF for .cif/.mmcif; written whole or not at all.");
}
