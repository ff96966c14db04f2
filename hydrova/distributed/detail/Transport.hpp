#pragma once
// Internal to the distributed run: the messages between the processes of the session (its
// own communicator), for the parts of the run beyond Session.cpp.

#include <cstddef>
#include <string>

#include "hydrova/distributed/ColumnBands.hpp"

namespace Hydrova::Distributed::detail {

/// The ghost columns of band `rank` of `bands`, fresh from its neighbours: its first and
/// last ghostColumns own columns go out, theirs come in. `f` is the band's storage (stored
/// column 0 first), fColumn the doubles of one column. Every band calls it at once.
void exchangeGhosts(double* f, const ColumnBand& band, std::size_t fColumn, int bands);

/// The doubles [0, n) from process `from` into p on process `to`, in pieces one message
/// can count; the two call it with the same n.
void sendDoubles(const double* p, std::size_t n, int to);
void receiveDoubles(double* p, std::size_t n, int from);

/// The session's rank and size (0 and 1 without MPI).
int sessionRank();
int sessionSize();
/// Whether every process's `mine` is true (each learns it).
bool allSucceeded(bool mine);
/// The first process's text, on every process.
std::string broadcastText(const std::string& text);
/// Every process waits for all, or the sum of every process's value (in rank order, the
/// same bits on every process).
void barrier();

}  // namespace Hydrova::Distributed::detail
