#pragma once

namespace chorusplovan {

// Modified Bessel function of the first kind, order zero, summed as its power
// series 1 + sum of t_j with t_j = t_(j-1) (x/2)^2 / j^2, in double precision.
// Stops after the first term no larger than `relativeTolerance` times the
// running sum, or after term `lastTerm`. Used for Kaiser windows.
inline double besselI0(double x, double relativeTolerance, int lastTerm) noexcept
{
    const double quarterSquare = (x * 0.5) * (x * 0.5);
    double sum = 1.0;
    double term = 1.0;
    for (int j = 1; j <= lastTerm; ++j)
    {
        term *= quarterSquare / (static_cast<double>(j) * j);
        sum += term;
        if (term <= relativeTolerance * sum)
            break;
    }
    return sum;
}

} // namespace chorusplovan
