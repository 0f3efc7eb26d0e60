// DXF drawings of a block placed by an array, for the regression table and
// the benchmark's cost report: the forms that once cost the square of their
// size, and the bound on the work the reader may spend on them.
#ifndef VISTREL_TESTS_ARRAYED_BLOCKS_H
#define VISTREL_TESTS_ARRAYED_BLOCKS_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

#include "reader_dxf/dxf.h"

namespace arrayed_blocks {

// A block of one 3DFACE inserted as an array of 10^9 cells, a file of
// `bytes` bytes padded after the face's corners by pairs (made by `pad`)
// that add nothing to it. Once the block's pairs were read again for every
// cell: the work grew with the square of the file.
inline std::string arrayed_block(size_t bytes, const std::function<std::string(size_t)>& pad)
{
    const std::string head = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB\n10\n0\n20\n0\n30\n0\n"
                             "0\n3DFACE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n32\n0\n";
    const std::string tail =
        "0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\nL\n2\nB\n70\n1000000000\n44\n"
        "1\n0\nENDSEC\n0\nEOF\n";
    std::string padding;
    for (size_t i = 0; head.size() + padding.size() + tail.size() < bytes; i++)
        padding += pad(i);
    return head + padding + tail;
}

inline std::string comment(size_t)
{
    return "999\nx\n";
}

inline std::string coordinate_again(size_t)
{
    return "10\n0\n";
}

// Layer groups before the face's last: layers the first cell makes, which
// every cell after it finds made.
inline std::string layer_group(size_t i)
{
    return "8\nL" + std::to_string(i % 1000) + "\n";
}

// Entities after the face of no kind the reader reads: passed over as the
// block is read.
inline std::string unread_entity(size_t)
{
    return "0\nLINE\n8\n0\n";
}

// The entities blocks may place in a drawing of `bytes` bytes.
inline double placement_cap(size_t bytes)
{
    return std::max(double(vistrel::DXF::placed_per_byte) * double(bytes), double(vistrel::DXF::placed_at_least));
}

// The most DXF::work() a drawing of `bytes` bytes may take: a pair takes
// three bytes at the least; each entity placed, and each cell, counts once.
inline double placement_work_bound(size_t bytes)
{
    return double(bytes) / 3 + 2 * placement_cap(bytes) + 64;
}

} // namespace arrayed_blocks

#endif
