// Atom graph: path search, ring search, joins and the by-name bond lookups, on
// small hand-made graphs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protmin/topology/Graph.h"
#include "protmin/io/pdbRecord.h"
#include "testutil.h"

using namespace protmin;

namespace {

using G = Graph<pdbRecord>;

// Only serial, name and residue number are set; the other record fields stay at their defaults.
pdbRecord record(unsigned serial, const std::string& name, unsigned resSeq = 1) {
    pdbRecord r;
    r.serial = serial;
    r.atomName = name;
    r.resSeq = resSeq;
    return r;
}

// Atoms `first`..`first + count - 1` named A<serial>, then bonds in the given order.
void build(G& g, unsigned count, const std::vector<std::pair<int, int>>& bonds, unsigned first = 1,
           unsigned resSeq = 1) {
    // Vertices are added before any edge, because addEdge with vertex pointers needs both ends to
    // exist already.
    for (unsigned s = first; s < first + count; ++s) g.addVertex(record(s, "A" + std::to_string(s), resSeq));
    for (auto [a, b] : bonds) {
        // Edges taken by pointer are one-way entries, so each bond is added in both directions.
        g.addEdge(g.findVertex(unsigned(a)), g.findVertex(unsigned(b)), 0);
        g.addEdge(g.findVertex(unsigned(b)), g.findVertex(unsigned(a)), 0);
    }
}

std::vector<unsigned> targets(const vertex<pdbRecord>* v) {
    std::vector<unsigned> out;
    // Edges form a singly linked list, so targets come back in list order.
    for (const edge<pdbRecord>* e = v->edges.get(); e != nullptr; e = e->next.get()) out.push_back(e->target->data.serial);
    return out;
}

bool bonded(G& g, int a, int b) {
    for (unsigned t : targets(g.findVertex(unsigned(a))))
        if (t == unsigned(b)) return true;
    return false;
}

TEST(GraphPath, LengthsTiesAndCutOff) {
    // 1-2-3-4-5-6 with a branch 4-7 and 7-8; 9 isolated; a square 10-11-12-13 whose
    // corner 10 lists 13 before 11, so the tie 10..12 is broken towards 13.
    G g;
    // Atom 9 gets no bonds at all, and atom 10 lists 13 before 11.
    build(g, 13, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {4, 7}, {7, 8},
                  {10, 13}, {10, 11}, {11, 12}, {12, 13}});
    struct Case {
        int from, to;
        std::vector<int> path;
    } cases[] = {
        {3, 3, {3}},
        {1, 2, {1, 2}},
        {1, 3, {1, 2, 3}},
        {1, 4, {1, 2, 3, 4}},
        {1, 5, {1, 2, 3, 4, 5}},
        {1, 7, {1, 2, 3, 4, 5}},        // four bonds away, but 5 is the first depth-4 vertex
        {1, 8, {1, 2, 3, 4, 5}},        // five bonds away: ends at the first depth-4 vertex
        {8, 1, {8, 7, 4, 3, 2}},
        {9, 1, {9}},                    // no edges
        {12, 9, {12, 11, 10}},          // unreachable: ends at the last vertex discovered
        {10, 12, {10, 13, 12}},         // tie broken by edge order
        {11, 13, {11, 10, 13}},
        {99, 1, {99}},                  // not a vertex
    };
    for (const Case& c : cases) EXPECT_EQ(g.shortestPath(c.from, c.to), c.path) << c.from << " -> " << c.to;
}

// From 1 to 4 the ring gives two bonds through 5 against three through 2 and 3; the shorter path
// must win.
TEST(GraphPath, FiveRingTakesTheShortWay) {
    G g;
    build(g, 5, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 1}});
    EXPECT_EQ(g.shortestPath(1, 4), (std::vector<int>{1, 5, 4}));
    EXPECT_EQ(g.shortestPath(2, 4), (std::vector<int>{2, 3, 4}));
}

// The modulo wraps the last index to the first, so the closing bond is checked as well.
void expectClosedRing(G& g, const std::vector<int>& ring) {
    for (std::size_t i = 0; i < ring.size(); ++i)
        EXPECT_TRUE(bonded(g, ring[i], ring[(i + 1) % ring.size()])) << ring[i];
}

TEST(GraphCycle, RingsByWalkOrder) {
    struct Case {
        const char* what;
        unsigned count;
        std::vector<std::pair<int, int>> bonds;
        std::vector<std::vector<int>> rings;
    } cases[] = {
        // a six-ring 2..7 hanging off atom 1, with a substituent 8 on 5
        {"six-ring", 8, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 2}, {5, 8}}, {{2, 3, 4, 5, 6, 7}}},
        {"five-ring", 6, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 2}}, {{2, 3, 4, 5, 6}}},
        {"tree", 6, {{1, 2}, {2, 3}, {2, 4}, {4, 5}, {4, 6}}, {}},
    };
    for (const Case& c : cases) {
        G g;
        build(g, c.count, c.bonds);
        // Every case starts the search from atom 1, which lies outside each ring.
        const auto rings = g.findCycle(1);
        EXPECT_EQ(rings, c.rings) << c.what;
        for (const auto& r : rings) expectClosedRing(g, r);
    }
}

TEST(GraphCycle, UnknownStartOrGappedSerialsAreSafe) {
    G g;
    build(g, 3, {{1, 2}, {2, 3}, {3, 1}});
    // 42 is not a vertex, so no ring is returned.
    EXPECT_TRUE(g.findCycle(42).empty());
    // Serials far beyond the parent table: no ring can be traced, nothing breaks.
    G gapped;
    gapped.addVertex(record(1, "A"));
    gapped.addVertex(record(500, "B"));
    gapped.addVertex(record(900, "C"));
    // Three vertices bonded in a triangle, but with serials 500 and 900 instead of consecutive
    // ones.
    for (auto [a, b] : std::vector<std::pair<unsigned, unsigned>>{{1, 500}, {500, 900}, {900, 1}}) {
        gapped.addEdge(gapped.findVertex(a), gapped.findVertex(b), 0);
        gapped.addEdge(gapped.findVertex(b), gapped.findVertex(a), 0);
    }
    EXPECT_TRUE(gapped.findCycle(1).empty());
}

TEST(GraphBonds, ByNameLookupsAndEdgeLists) {
    G g;
    g.addVertex(record(1, "N", 4));
    g.addVertex(record(2, "CA", 4));
    g.addVertex(record(3, "1HB", 4));
    // By-name addEdge looks both atoms up within the given residue and bonds them both ways, as
    // the two target checks below show.
    g.addEdge("N", "CA", 4);
    g.addEdge("CA", "HA", 4);  // no HA: nothing
    g.addEdge("N", "CA", 5);   // wrong residue: nothing
    EXPECT_EQ(targets(g.findVertex(1u)), std::vector<unsigned>{2});
    EXPECT_EQ(targets(g.findVertex(2u)), std::vector<unsigned>{1});
    // The test expects "HB1" to find the atom stored as "1HB", and "1HB" to find nothing.
    EXPECT_EQ(g.findVertex(4u, "HB1"), g.findVertex(3u));
    EXPECT_EQ(g.findVertex(4u, "1HB"), nullptr);

    g.removeEdge(g.findVertex(1u), g.findVertex(3u));  // absent: no change
    EXPECT_EQ(targets(g.findVertex(1u)), std::vector<unsigned>{2});
    g.addEdge(g.findVertex(1u), g.findVertex(3u), 0);
    // Atom 1's list is now 2, 3, 2 in that order.
    g.addEdge(g.findVertex(1u), g.findVertex(2u), 0);  // duplicate kept
    g.setDegree();
    // setDegree counts the duplicate entry too: 2, 3 and 2 make 3.
    EXPECT_EQ(g.findVertex(1u)->degree, 3);
    g.removeEdge(g.findVertex(1u), g.findVertex(2u));  // first match only
    // Removing the first 2 from 2, 3, 2 leaves 3, 2.
    EXPECT_EQ(targets(g.findVertex(1u)), (std::vector<unsigned>{3, 2}));

    G empty;
    EXPECT_EQ(empty.moveFirst(), nullptr);
    EXPECT_EQ(g.moveFirst(), g.first);
    // moveFirst also sets current to the first vertex.
    EXPECT_EQ(g.current, g.first);
}

struct Pair {
    G a, b;
    // Residue 5 (N-CA-C) and residue 6 (N-CA); without the carbonyl, C is renamed X, so join finds
    // no C to bond.
    Pair(bool withCarbonyl = true) {
        a.addVertex(record(1, "N", 5));
        a.addVertex(record(2, "CA", 5));
        a.addVertex(record(3, withCarbonyl ? "C" : "X", 5));
        a.addEdge("N", "CA", 5);
        a.addEdge("CA", withCarbonyl ? "C" : "X", 5);
        b.addVertex(record(4, "N", 6));
        b.addVertex(record(5, "CA", 6));
        b.addEdge("N", "CA", 6);
    }
};

TEST(GraphJoin, JoinAndRemoveRestoreTheGraphs) {
    Pair p;
    p.a.join(p.b);
    // Joining gives 3 + 2 vertices, yet a.last stays at residue 5's C.
    EXPECT_EQ(p.a.vertexCount, 5);
    EXPECT_EQ(p.a.last, p.a.findVertex(3u));
    EXPECT_EQ(p.a.findVertex(6u, "N"), p.b.first);
    // The peptide bond from C (3) to N (4) is appended to both ends' edge lists.
    EXPECT_EQ(targets(p.a.findVertex(3u)), (std::vector<unsigned>{2, 4}));
    EXPECT_EQ(targets(p.b.first), (std::vector<unsigned>{5, 3}));  // peptide bond last
    EXPECT_EQ(p.a.shortestPath(1, 5), (std::vector<int>{1, 2, 3, 4, 5}));

    // remove must undo the splice and drop the peptide bond from both sides.
    p.a.remove(p.b);
    EXPECT_EQ(p.a.vertexCount, 3);
    EXPECT_EQ(p.a.last->next, nullptr);
    EXPECT_EQ(p.a.findVertex(6u, "N"), nullptr);
    EXPECT_EQ(targets(p.a.findVertex(3u)), std::vector<unsigned>{2});
    EXPECT_EQ(targets(p.b.first), std::vector<unsigned>{5});
    EXPECT_EQ(p.b.vertexCount, 2);
}

TEST(GraphJoin, NoCarbonylStillSplicesAndStrayRemoveIsIgnored) {
    Pair p(false);
    p.a.join(p.b);
    EXPECT_EQ(p.a.vertexCount, 5);
    // The vertex lists are spliced even though no peptide bond is made.
    EXPECT_EQ(p.a.findVertex(4u), p.b.first);
    EXPECT_EQ(targets(p.b.first), std::vector<unsigned>{5});
    G stranger;
    // Removing a graph that was never joined changes nothing.
    p.a.remove(stranger);  // not joined to a: no change
    EXPECT_EQ(p.a.vertexCount, 5);
    p.a.remove(p.b);
    EXPECT_EQ(p.a.vertexCount, 3);
}

TEST(GraphJoin, DestroyingEitherSideWhileJoinedSplitsFirst) {
    {
        Pair p;
        p.a.join(p.b);
        // Clearing the tail must first detach it from a, leaving a with three vertices and no
        // peptide edge.
        p.b.clear();  // tail cleared while joined
        EXPECT_EQ(p.a.vertexCount, 3);
        EXPECT_EQ(p.a.last->next, nullptr);
        EXPECT_EQ(targets(p.a.findVertex(3u)), std::vector<unsigned>{2});
    }
    auto head = std::make_unique<Pair>();
    head->a.join(head->b);
    head->a.clear();  // head cleared while joined: the tail loses its peptide edge
    // Clearing the head while joined strips the peptide edge from b's N and leaves b unjoined.
    EXPECT_EQ(targets(head->b.first), std::vector<unsigned>{5});
    EXPECT_FALSE(head->b.isJoined());
}

TEST(GraphPrint, ListsVerticesAndEdges) {
    G g;
    g.addVertex(record(1, "N"));
    g.addVertex(record(2, "1HB"));
    // Adding the edge by the name "HB1" finds the atom stored as "1HB".
    g.addEdge("N", "HB1", 1);
    const std::string out = testutil::captureStdout([&] { g.print(); });
    // Each line holds a vertex's serial and name followed by its neighbours; the atom stored as
    // "1HB" prints as HB1.
    EXPECT_EQ(out, "1  N      2 HB1    \n2  HB1      1 N    \n");
}

}  // namespace
