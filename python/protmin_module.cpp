// The Python module `protmin`: a prepared structure with its reported energies,
// the option form's minimisation, torsion measurement and turns, clash counts and
// removal, and Monte Carlo from a seed. Library failures arrive as protmin.Error
// (with the program's exit status as `status`), bad arguments as ValueError. A
// NaN or infinite coordinate or number argument is refused as protmin.Error
// (status 6) before it reaches the structure, so nothing non-finite is written.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "protmin/data/Parameter.h"
#include "protmin/minimize/amberFF_minimizer.h"
#include "protmin/toolkit/clash.h"
#include "protmin/core/config.h"
#include "protmin/core/error.h"
#include "protmin/toolkit/montecarlo.h"
#include "protmin/forcefield/objective.h"
#include "protmin/minimize/optimize.h"
#include "protmin/prepare/pipeline.h"
#include "protmin/core/random.h"
#include "protmin/io/writer.h"

using namespace protmin;

namespace py = pybind11;

namespace {

[[noreturn]] void fail(protmin::ErrorKind kind, const std::string& message) { throw protmin::Error(kind, message); }

void requireFinite(double value, const char* what) {
    if (!std::isfinite(value)) fail(protmin::ErrorKind::NotFinite, std::string(what) + " is not finite");
}

class Structure {
public:
    Structure(const std::string& path, const std::string& dataDir) : dir(dataDir.empty() ? dataDirectory() : dataDir) {
        const std::string parameterFile = dir + "/parm94.dat";
        if (parameters.read(parameterFile.c_str())) checkParameterFile(parameters, parameterFile);
        prepareStructure(path, dir, parameters, prepared);
    }

    std::size_t atoms() const { return prepared.structure.atoms.size(); }

    py::array_t<double> coordinates() const {
        py::array_t<double> out({atoms(), std::size_t{3}});
        auto a = out.mutable_unchecked<2>();
        for (std::size_t i = 0; i < atoms(); ++i) {
            const pdbRecord& r = prepared.structure.atoms[i];
            a(i, 0) = r.x, a(i, 1) = r.y, a(i, 2) = r.z;
        }
        return out;
    }

    void setCoordinates(const py::array_t<double, py::array::c_style | py::array::forcecast>& xyz) {
        if (xyz.ndim() != 2 || static_cast<std::size_t>(xyz.shape(0)) != atoms() || xyz.shape(1) != 3)
            throw py::value_error("coordinates must have shape (" + std::to_string(atoms()) + ", 3)");
        auto a = xyz.unchecked<2>();
        // All or nothing: a refused array leaves the structure as it was.
        for (std::size_t i = 0; i < atoms(); ++i)
            for (int k = 0; k < 3; ++k)
                if (!std::isfinite(a(i, k)))
                    fail(protmin::ErrorKind::NotFinite, "coordinate " + std::to_string(k) + " of atom " +
                                                            std::to_string(i) + " is not finite; nothing changed");
        for (std::size_t i = 0; i < atoms(); ++i) {
            pdbRecord& r = prepared.structure.atoms[i];
            r.x = a(i, 0), r.y = a(i, 1), r.z = a(i, 2);
        }
    }

    py::dict energies() {
        pdb& s = prepared.structure;
        calculateEnergies(s, prepared.lists, 1.0);
        py::dict d;
        d["TOTAL"] = s.totalEnergy();
        d["Bond"] = s.bondEnergy, d["Angle"] = s.angleEnergy;
        d["Dihedral"] = s.dihedralEnergy, d["Improper"] = s.improperEnergy;
        d["vdW"] = s.vdwEnergy, d["vdW 1_4"] = s.vdw14Energy;
        d["Electrostatic"] = s.elecEnergy, d["Electrostatic1_4"] = s.elec14Energy;
        return d;
    }

    py::list minimize(const std::vector<std::string>& methods, const std::vector<int>& steps, double tolerance,
                      double maxForce, double maxStep, const std::string& objective) {
        if (methods.empty() || methods.size() != steps.size())
            throw py::value_error("give as many step counts as methods, at least one");
        for (const std::string& m : methods)
            if (m != "LBFGS" && m != "CG" && m != "SD") throw py::value_error("unknown method " + m);
        if (objective != "forcefield" && objective != "classic") throw py::value_error("unknown objective " + objective);
        requireFinite(tolerance, "tolerance");
        requireFinite(maxForce, "max_force");
        requireFinite(maxStep, "max_step");
        pdb& s = prepared.structure;
        std::unique_ptr<ForceFieldObjective> forceField;
        std::unique_ptr<amberFF_minimizer> classic;
        EnergyFunction f;
        if (objective == "forcefield") {
            forceField = std::make_unique<ForceFieldObjective>(s, prepared.lists, 1.0);
            f = [&](const double* x, double* g) { return forceField->evaluate(x, g); };
        } else {
            classic = std::make_unique<amberFF_minimizer>(s, prepared.lists.bonds, prepared.lists.angles,
                                                          prepared.lists.dihedrals, prepared.lists.idihedrals,
                                                          prepared.lists.nonbonds, 1.0);
            if (!classic->valid())
                fail(protmin::ErrorKind::NoMemory, "not enough memory for the minimizer (" + classic->allocationFailure + ")");
            f = [&](const double* x, double* g) { return classic->energyGradient(x, g); };
        }
        std::vector<double> x(3 * atoms());
        for (std::size_t i = 0; i < atoms(); ++i) {
            x[3 * i] = s.atoms[i].x, x[3 * i + 1] = s.atoms[i].y, x[3 * i + 2] = s.atoms[i].z;
        }
        std::vector<MinimizeResult> results;
        {
            py::gil_scoped_release free;
            for (std::size_t p = 0; p < methods.size(); ++p) {
                MinimizeOptions o;
                o.maxIterations = steps[p];
                o.rmsForceTolerance = tolerance;
                o.maxForceTolerance = maxForce;
                o.maxDisplacement = maxStep;
                const std::string& m = methods[p];
                results.push_back(m == "LBFGS" ? minimizeLBFGS(f, x, o)
                                  : m == "CG"  ? minimizeConjugateGradient(f, x, o)
                                               : minimizeSteepestDescent(f, x, o));
                if (results.back().reason == StopReason::NotFinite) break;
            }
        }
        if (results.back().reason == StopReason::NotFinite)
            fail(protmin::ErrorKind::NotFinite, "minimization phase " + std::to_string(results.size()) + " (" +
                                                    methods[results.size() - 1] + ") met a non-finite energy");
        // Minimisers only ever hand back finite points that lower the energy.
        for (std::size_t i = 0; i < atoms(); ++i) {
            s.atoms[i].x = x[3 * i], s.atoms[i].y = x[3 * i + 1], s.atoms[i].z = x[3 * i + 2];
        }
        py::list out;
        for (std::size_t p = 0; p < results.size(); ++p) {
            const MinimizeResult& r = results[p];
            py::dict d;
            d["method"] = methods[p];
            d["iterations"] = r.iterations;
            d["evaluations"] = r.evaluations;
            d["stopped_by"] = stopReasonName(r.reason);
            d["energy"] = r.energy;
            d["rms_force"] = r.rmsForce;
            d["max_force"] = r.maxForce;
            out.append(d);
        }
        return out;
    }

    const residue& at(unsigned number) const {
        if (number < 1 || number > prepared.numResidues)
            throw py::index_error("no residue " + std::to_string(number) + " (1.." +
                                  std::to_string(prepared.numResidues) + ")");
        return prepared.residues[number - 1];
    }

    py::object torsion(unsigned number, const std::string& name) const {
        const residue& r = at(number);
        const pdb& s = prepared.structure;
        const struct {
            const char* name;
            const TorsionSlot& slot;
            double (residue::*get)(const pdb&) const;
        } table[] = {{"phi", r.phi, &residue::getPhiAngle},     {"psi", r.psi, &residue::getPsiAngle},
                     {"omega", r.omega, &residue::getOmegaAngle}, {"chi1", r.chi1, &residue::getChi1Angle},
                     {"chi2", r.chi2, &residue::getChi2Angle},   {"chi3", r.chi3, &residue::getChi3Angle}};
        for (const auto& t : table)
            if (name == t.name) return t.slot[0] == 0 ? py::none() : py::cast((r.*t.get)(s));
        throw py::value_error("unknown torsion " + name + " (phi, psi, omega, chi1, chi2, chi3)");
    }

    void turn(unsigned number, const std::string& name, double degrees) {
        const residue& r = at(number);
        requireFinite(degrees, "the angle");
        pdb& s = prepared.structure;
        if (name == "phi") r.rotatePhi(s, degrees);
        else if (name == "psi") r.rotatePsi(s, degrees);
        else if (name == "chi1") r.rotateChi1(s, degrees);
        else if (name == "chi2") r.rotateChi2(s, degrees);
        else throw py::value_error("cannot turn " + name + " (phi, psi, chi1, chi2)");
    }

    py::dict clashes() {
        unsigned pairs[MAX_CLASH_PAIRS][2];
        unsigned count = 0;
        py::dict d;
        d["main_main"] = totalClashMM(prepared.structure, prepared.residues.get(), pairs, count);
        d["all"] = countClashAll(prepared.residues.get(), prepared.structure);
        return d;
    }

    void removeClashes(std::int32_t seed) {
        RandomStream stream(seed);
        clashRemoval(prepared.structure, prepared.residues.get(), stream);
    }

    double monteCarloWalk(std::int32_t seed) {
        RandomStream stream(seed);
        return monteCarlo(prepared.structure, prepared.residues.get(), prepared.numResidues, prepared.lists.nonbonds,
                          stream);
    }

    void write(const std::string& path) const {
        const bool cif = path.size() >= 4 && (path.ends_with(".cif") || path.ends_with(".mmcif"));
        if (const std::string where = coordinateOutOfColumns(prepared.structure); !cif && !where.empty())
            fail(protmin::ErrorKind::NotFinite, "coordinates do not fit the PDB columns (" + where + ")");
        // The text first: a structure the writers refuse leaves an existing file alone.
        const std::string text = cif ? mmcifFileText(prepared.structure, "protmin") : pdbFileText(prepared.structure);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) fail(protmin::ErrorKind::Output, "cannot write " + path);
    }

    unsigned residues() const { return prepared.numResidues; }
    const std::vector<std::string>& notes() const { return prepared.notes; }

private:
    std::string dir;
    Parameter parameters;  // the terms point into it: it lives as long as they do
    PreparedStructure prepared;
};

}  // namespace

PYBIND11_MODULE(protmin, m) {
    m.doc() = "Protein structures under the AMBER parm94 force field: energies, minimisation, torsions, clashes.";
    static py::exception<protmin::Error> error(m, "Error");
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const protmin::Error& e) {
            py::object instance = py::reinterpret_borrow<py::object>(error.ptr())(e.what());
            instance.attr("status") = static_cast<int>(e.kind());  // the program's exit status
            PyErr_SetObject(error.ptr(), instance.ptr());
        }
    });
    m.def("data_directory", &dataDirectory, "Where the force-field data is read from (PROTMIN_DATA wins).");

    py::class_<Structure>(m, "Structure", "One protein chain read from a PDB file and built for the force field.")
        .def(py::init<const std::string&, const std::string&>(), py::arg("path"), py::arg("data_dir") = "")
        .def_property_readonly("atom_count", &Structure::atoms)
        .def_property_readonly("residue_count", &Structure::residues)
        .def_property_readonly("notes", &Structure::notes, "What a run would tell about the input.")
        .def_property("coordinates", &Structure::coordinates, &Structure::setCoordinates,
                      "A copy of the coordinates, (atoms, 3) in angstrom; assigning writes them back.")
        .def("energies", &Structure::energies, "The reported energy terms, kcal/mol.")
        .def("minimize", &Structure::minimize, py::arg("methods") = std::vector<std::string>{"LBFGS"},
             py::arg("steps") = std::vector<int>{5000}, py::arg("tolerance") = 0.5, py::arg("max_force") = 0.0,
             py::arg("max_step") = 0.3, py::arg("objective") = "forcefield",
             "Minimises phase by phase as the option form does; one summary dict per phase.")
        .def("torsion", &Structure::torsion, py::arg("residue"), py::arg("name"),
             "Degrees in (-180, 180], None when the residue lacks it.")
        .def("turn", &Structure::turn, py::arg("residue"), py::arg("name"), py::arg("degrees"),
             "Turns phi, psi, chi1 or chi2; a positive angle lowers the torsion by that much.")
        .def("clashes", &Structure::clashes)
        .def("remove_clashes", &Structure::removeClashes, py::arg("seed") = -5)
        .def("monte_carlo", &Structure::monteCarloWalk, py::arg("seed") = -5,
             "Walks to the lowest state met and returns its reduced energy.")
        .def("write", &Structure::write, py::arg("path"), "PDB, or mmCIF for .cif/.mmcif.");
}
