#pragma once

namespace td
{
// Single-precision dot product of two contiguous vectors: the sum of
// a[i] * b[i] for i = 0 ... count - 1 (0 for count <= 0).
//
// The products are accumulated in several independent vector lanes, so the
// summation order differs from a plain loop; results agree with a
// double-precision reference to within single-precision rounding.
float DotProduct(const float* a, const float* b, int count) noexcept;
} // namespace td
