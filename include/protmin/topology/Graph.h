// Graph: the atom graph of a residue. A singly linked chain of vertices (copies of
// the residue's records, in file order), each with a singly linked list of
// outgoing edges in insertion order; a bond is two directed edges. Two graphs can
// be spliced together for a while (join) so that searches see the peptide bond.
// Also: shortestPath (cut off at four bonds) and findCycle (rings closed by a
// depth-first walk), whose results depend on edge order.
//
// Ownership: a graph owns the vertices it created (vertex storage below), each
// vertex owns its edges. `next` links are non-owning, so a join never transfers
// ownership and clearing one graph never frees another's vertices. A graph
// remembers whom it is joined to in either direction and undoes the join when
// either side is cleared or destroyed, so no edge or link is left dangling.
#pragma once

#include <cstdio>
#include <memory>
#include <queue>
#include <stack>
#include <string>
#include <utility>
#include <vector>
#include "protmin/core/message.h"

namespace protmin {

template <class T> struct vertex;

template <class T> struct edge {
    int weight = 0;
    vertex<T>* target = nullptr;
    std::unique_ptr<edge<T>> next;
};

template <class T> struct vertex {
    T data{};
    int colour = 0;
    int distance = 0;
    int degree = 0;
    vertex<T>* next = nullptr;
    std::unique_ptr<edge<T>> edges;
};

// Fixed-size owning int array (the parent table of findCycle), zero-filled.
class DArray {
public:
    explicit DArray(int size);
    ~DArray();
    DArray(const DArray&) = delete;
    DArray& operator=(const DArray&) = delete;
    int& operator[](int i) { return data[i]; }
    bool contains(long i) const { return i >= 0 && i < size; }
    int* data = nullptr;
    int size = 0;

private:
    std::unique_ptr<int[]> storage;
};

template <class T> class Graph {
public:
    int vertexCount = 0;
    vertex<T>* first = nullptr;
    vertex<T>* last = nullptr;
    vertex<T>* current = nullptr;

    Graph() = default;
    ~Graph() { clear(); }
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // A vertex owned by this graph but not yet in its chain.
    vertex<T>* makeVertex();
    std::unique_ptr<edge<T>> makeEdge();
    void addVertex(T record);
    // Null vertices are ignored; a repeated bond is stored twice.
    void addEdge(vertex<T>* from, vertex<T>* to, int weight);
    void addEdge(const std::string& name1, const std::string& name2, unsigned resSeq);
    vertex<T>* findVertex(unsigned serial) const;
    vertex<T>* findVertex(unsigned resSeq, const std::string& name) const;
    void removeEdge(vertex<T>* from, vertex<T>* to);
    // Bonds this graph's "C" to other's "N" and splices other's chain behind this
    // one. Does nothing when either graph is empty, when they are the same graph,
    // or when this graph already has a successor or other a predecessor.
    void join(Graph& other);
    // Undoes join; does nothing unless other is the graph joined to this one.
    void remove(Graph& other);
    // Undoes every join this graph takes part in, as head or as tail.
    void detach();
    bool isJoined() const { return tail != nullptr || head != nullptr; }
    vertex<T>* moveFirst();
    void setDegree();
    void resetColour();
    void initializeDistance(int value);
    void clear();
    void print() const;
    void printEdge(const vertex<T>* v) const;

    // Path of serials from `from` towards `to`, at most four bonds deep; [from]
    // when from == to or when from is not a vertex of this graph.
    std::vector<int> shortestPath(int from, int to);
    // Rings closed by a depth-first walk from `start`, in closing order; none when
    // start is not a vertex of this graph.
    std::vector<std::vector<int>> findCycle(int start);

private:
    std::vector<std::unique_ptr<vertex<T>>> owned;  // the vertices this graph created
    Graph* tail = nullptr;                          // graph joined behind this one
    Graph* head = nullptr;                          // graph this one is joined behind
};

template <class T> vertex<T>* Graph<T>::makeVertex() {
    owned.push_back(std::make_unique<vertex<T>>());
    return owned.back().get();
}

template <class T> std::unique_ptr<edge<T>> Graph<T>::makeEdge() { return std::make_unique<edge<T>>(); }

template <class T> void Graph<T>::addVertex(T record) {
    vertex<T>* v = makeVertex();
    v->data = std::move(record);
    if (first == nullptr) {
        first = v;
    } else {
        // While joined, last->next is the tail's first vertex; keep the splice.
        v->next = last->next;
        last->next = v;
    }
    last = v;
    ++vertexCount;
}

template <class T> void Graph<T>::addEdge(vertex<T>* from, vertex<T>* to, int weight) {
    if (from == nullptr || to == nullptr) return;
    std::unique_ptr<edge<T>> e = makeEdge();
    e->weight = weight;
    e->target = to;
    std::unique_ptr<edge<T>>* link = &from->edges;
    while (*link) link = &(*link)->next;
    *link = std::move(e);
}

template <class T>
void Graph<T>::addEdge(const std::string& name1, const std::string& name2, unsigned resSeq) {
    vertex<T>* a = findVertex(resSeq, name1);
    vertex<T>* b = findVertex(resSeq, name2);
    addEdge(a, b, 0);
    addEdge(b, a, 0);
}

template <class T> vertex<T>* Graph<T>::findVertex(unsigned serial) const {
    for (vertex<T>* v = first; v != nullptr; v = v->next)
        if (v->data.serial == serial) return v;
    return nullptr;
}

template <class T> vertex<T>* Graph<T>::findVertex(unsigned resSeq, const std::string& name) const {
    for (vertex<T>* v = first; v != nullptr; v = v->next)
        if (v->data.resSeq == resSeq && v->data.getAtomName() == name) return v;
    return nullptr;
}

template <class T> void Graph<T>::removeEdge(vertex<T>* from, vertex<T>* to) {
    if (from == nullptr) return;
    for (std::unique_ptr<edge<T>>* link = &from->edges; *link; link = &(*link)->next) {
        if ((*link)->target == to) {
            *link = std::move((*link)->next);
            return;
        }
    }
}

template <class T> void Graph<T>::join(Graph& other) {
    if (&other == this || first == nullptr || other.first == nullptr) return;
    if (tail != nullptr || other.head != nullptr) return;
    vertex<T>* carbonyl = findVertex(first->data.resSeq, "C");
    vertex<T>* amide = other.findVertex(other.first->data.resSeq, "N");
    if (carbonyl != nullptr && amide != nullptr) {
        addEdge(carbonyl, amide, 0);
        addEdge(amide, carbonyl, 0);
    }
    last->next = other.first;
    vertexCount += other.vertexCount;
    tail = &other;
    other.head = this;
}

template <class T> void Graph<T>::remove(Graph& other) {
    if (tail != &other) return;
    vertex<T>* carbonyl = findVertex(first->data.resSeq, "C");
    vertex<T>* amide = other.findVertex(other.first->data.resSeq, "N");
    if (carbonyl != nullptr && amide != nullptr) {
        removeEdge(carbonyl, amide);
        removeEdge(amide, carbonyl);
    }
    last->next = nullptr;
    vertexCount -= other.vertexCount;
    tail = nullptr;
    other.head = nullptr;
}

template <class T> void Graph<T>::detach() {
    if (tail != nullptr) remove(*tail);
    if (head != nullptr) head->remove(*this);
}

template <class T> vertex<T>* Graph<T>::moveFirst() {
    current = first;
    return current;
}

template <class T> void Graph<T>::setDegree() {
    for (vertex<T>* v = first; v != nullptr; v = v->next) {
        int n = 0;
        for (const edge<T>* e = v->edges.get(); e != nullptr; e = e->next.get()) ++n;
        v->degree = n;
    }
}

template <class T> void Graph<T>::resetColour() {
    for (vertex<T>* v = first; v != nullptr; v = v->next) v->colour = 0;
}

template <class T> void Graph<T>::initializeDistance(int value) {
    for (vertex<T>* v = first; v != nullptr; v = v->next) v->distance = value;
}

template <class T> void Graph<T>::clear() {
    detach();
    owned.clear();
    vertexCount = 0;
    first = last = current = nullptr;
}

template <class T> void Graph<T>::print() const {
    for (const vertex<T>* v = first; v != nullptr; v = v->next) {
        messagef("%u  %s    ", v->data.serial, v->data.getAtomName().c_str());
        printEdge(v);
        message("\n");
    }
}

template <class T> void Graph<T>::printEdge(const vertex<T>* v) const {
    if (v == nullptr) return;
    for (const edge<T>* e = v->edges.get(); e != nullptr; e = e->next.get())
        messagef("  %u %s    ", e->target->data.serial, e->target->data.getAtomName().c_str());
}

template <class T> std::vector<int> Graph<T>::shortestPath(int from, int to) {
    if (from == to) return {to};
    resetColour();
    initializeDistance(-1);
    vertex<T>* start = findVertex(static_cast<unsigned>(from));
    if (start == nullptr) return {from};

    // Discovery log: each entry's serial and the index of its parent's entry.
    struct Discovery {
        int serial;
        int parent;  // index into log, -1 for the start
    };
    std::vector<Discovery> log{{from, -1}};
    std::queue<std::pair<vertex<T>*, int>> queue;  // vertex and its log index
    start->colour = 1;
    start->distance = 0;
    queue.push({start, 0});
    bool done = false;
    while (!queue.empty() && !done) {
        auto [u, uIndex] = queue.front();
        queue.pop();
        for (const edge<T>* e = u->edges.get(); e != nullptr; e = e->next.get()) {
            vertex<T>* w = e->target;
            if (w->colour != 0) continue;
            w->distance = u->distance + 1;
            const int serial = static_cast<int>(w->data.serial);
            log.push_back({serial, uIndex});
            if (serial == to || w->distance == 4) {
                done = true;
                break;
            }
            w->colour = 1;
            queue.push({w, static_cast<int>(log.size()) - 1});
        }
    }

    std::vector<int> path;
    for (int i = static_cast<int>(log.size()) - 1; i >= 0; i = log[i].parent) path.push_back(log[i].serial);
    return {path.rbegin(), path.rend()};
}

template <class T> std::vector<std::vector<int>> Graph<T>::findCycle(int start) {
    std::vector<std::vector<int>> rings;
    vertex<T>* root = findVertex(static_cast<unsigned>(start));
    if (root == nullptr) return rings;

    DArray parent(vertexCount + 1);
    const long base = static_cast<long>(first->data.serial);
    // Serials outside the table (numbering with gaps) get no entry instead of
    // writing out of range.
    auto entry = [&](long serial) -> int* {
        return parent.contains(serial - base) ? &parent[static_cast<int>(serial - base)] : nullptr;
    };

    resetColour();
    if (int* p = entry(start)) *p = -1;
    std::stack<vertex<T>*> stack;
    root->colour = 1;
    stack.push(root);
    while (!stack.empty()) {
        vertex<T>* u = stack.top();
        stack.pop();
        u->colour = 2;
        const int uSerial = static_cast<int>(u->data.serial);
        for (const edge<T>* e = u->edges.get(); e != nullptr; e = e->next.get()) {
            vertex<T>* w = e->target;
            const int wSerial = static_cast<int>(w->data.serial);
            if (w->colour == 0) {
                int* p = entry(wSerial);
                if (p == nullptr) continue;
                *p = uSerial;
                w->colour = 1;
                stack.push(w);
            } else if (w->colour == 1) {
                const int* pw = entry(wSerial);
                const int* pu = entry(uSerial);
                if (pw == nullptr || pu == nullptr) continue;
                std::vector<int> ring{*pw, wSerial, uSerial};
                // The walk up from u meets w's parent within vertexCount steps on
                // any well-formed table; the bound only guards corrupt input.
                bool closed = false;
                int x = *pu;
                for (int steps = 0; steps <= vertexCount; ++steps) {
                    if (x == *pw) {
                        closed = true;
                        break;
                    }
                    const int* px = entry(x);
                    if (px == nullptr) break;
                    ring.push_back(x);
                    x = *px;
                }
                if (closed) rings.push_back(std::move(ring));
            }
        }
    }
    return rings;
}

}  // namespace protmin
