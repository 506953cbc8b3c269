// Graph: the atom graph of a residue. A singly linked chain of vertices (copies of
// the residue's records, in file order), each with a singly linked list of
// outgoing edges in insertion order; a bond is two directed edges. Two graphs can
// be spliced together for a while (join) so that searches see the peptide bond.
// Also: shortestPath (cut off at four bonds) and findCycle (rings closed by a
// depth-first walk), whose results depend on edge order.
//
// Ownership: a graph owns the vertices it created (vertex storage below), each
// vertex owns its edges. `next` links are non-owning, so a join never transfers
// ownership and clearing one graph never frees another's vertices.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// Fixed-size owning int array (the parent table of findCycle).
class DArray {
public:
    explicit DArray(int size);
    ~DArray();
    DArray(const DArray&) = delete;
    DArray& operator=(const DArray&) = delete;
    int& operator[](int i) { return data[i]; }
    int* data = nullptr;
    int size = 0;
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

    // (declarations; definitions follow below this class)
    vertex<T>* makeVertex();
    edge<T>* makeEdge();  // returns an unowned edge; addEdge takes ownership
    void addVertex(T record);
    void addEdge(vertex<T>* from, vertex<T>* to, int weight);
    void addEdge(const std::string& name1, const std::string& name2, unsigned resSeq);
    vertex<T>* findVertex(unsigned serial) const;
    vertex<T>* findVertex(unsigned resSeq, const std::string& name) const;
    void removeEdge(vertex<T>* from, vertex<T>* to);
    void join(Graph& other);
    void remove(Graph& other);
    vertex<T>* moveFirst();
    void setDegree();
    void resetColour();
    void initializeDistance(int value);
    void clear();
    void print() const;
    void printEdge(const vertex<T>* v) const;

    std::vector<int> shortestPath(int from, int to);
    std::vector<std::vector<int>> findCycle(int start);

private:
    std::vector<std::unique_ptr<vertex<T>>> owned;  // the vertices this graph created
};
