#!/usr/bin/python3
"""Derives every constant of the elementary functions in core/ and writes core/MathsConstants.hpp.

Method
------
Each approximation is a polynomial p(t) of a reduced variable t on a closed interval [a, b]. Its
coefficients come from the Remez exchange algorithm run in 120-digit arithmetic (mpmath): start
from the Chebyshev extrema, solve for the polynomial that equioscillates on the current reference
set, move the reference to the local extrema of the error, repeat until the extrema agree to one
part in 10^6. The error minimised is relative: (p(t) - g(t)) / g(t).

The coefficients are then rounded to the nearest double, and the error of the polynomial with
those rounded coefficients, evaluated exactly, is measured on a grid of 20000 points plus the
error's local extrema. Two figures are printed (in bits, -log2 of the maximum relative error):
the polynomial's own error, and the error it causes in the function it serves, where it is one
term of a sum (e.g. tanh(x) = x + x^3 H(x^2): H's error weighted by x^3 H / tanh(x)). The second
is checked against a target and written beside each table in the header. Rounding the leading
coefficient limits the first figure to about 2^-54; the weight is what makes that harmless.
Both cover the approximation only; the rounding of the evaluation itself is measured by the
accuracy tests against MPFR.

Reached (error in the function): exp 2^-63.7 (e^r - 1 = r + r^2 q(r), q of degree 3), exp10f
2^-51.5, log 2^-57.6, log10f 2^-51.9, tanh 2^-57.1, sin 2^-57.1, cos 2^-59.5, tan 2^-56.1.

Split constants (a value written as hi + lo) give hi with a stated number of significant bits so
that the products the code forms with it are exact; lo is the remainder rounded to a double.

Run from the repository root:  scripts/maths/derive_coefficients.py
"""

import sys

import mpmath
from mpmath import mp, mpf

mp.dps = 120


def round_bits(x, bits):
    """x rounded to the nearest number with `bits` significant bits (ties to even)."""
    x = mpf(x)
    if x == 0:
        return mpf(0)
    with mp.workprec(bits):
        return +x


def to_double(x):
    return float(round_bits(x, 53))


def split(x, hi_bits):
    hi = round_bits(x, hi_bits)
    lo = round_bits(mpf(x) - hi, 53)
    return float(hi), float(lo)


def hexf(x):
    return float(x).hex()


# The functions to approximate, each as g(t) with its limit at t = 0 where the formula divides
# by zero. Computed at 120 digits so that the cancellation near 0 costs nothing that matters.


def g_exp(r):
    r = mpf(r)
    if abs(r) < mpf(10) ** -40:
        return mpf(1) / 2 + r / 6
    return (mpmath.exp(r) - 1 - r) / (r * r)


def g_log(z):
    # log(1+f) = f - f^2/2 + s (f^2/2 + R(z)), s = f / (2 + f), z = s^2, R(z) = z * g_log(z):
    # R(z) = 2 atanh(s) / s - 2.
    z = mpf(z)
    if z < mpf(10) ** -40:
        return mpf(2) / 3 + 2 * z / 5
    s = mpmath.sqrt(z)
    return (2 * mpmath.atanh(s) / s - 2) / z


def g_log10f(z):
    # log10(1+f) = s P(z), P(z) = 2 atanh(s) / (s ln 10).
    z = mpf(z)
    if z < mpf(10) ** -40:
        return 2 / mpmath.ln(10) * (1 + z / 3)
    s = mpmath.sqrt(z)
    return 2 * mpmath.atanh(s) / (s * mpmath.ln(10))


def g_tanh(z):
    # tanh(x) = x + x^3 H(z), z = x^2.
    z = mpf(z)
    if z < mpf(10) ** -40:
        return -mpf(1) / 3 + 2 * z / 15
    x = mpmath.sqrt(z)
    return (mpmath.tanh(x) - x) / (x * z)


def g_sin(z):
    # sin(r) = r + r^3 S(z), z = r^2.
    z = mpf(z)
    if z < mpf(10) ** -40:
        return -mpf(1) / 6 + z / 120
    r = mpmath.sqrt(z)
    return (mpmath.sin(r) - r) / (r * z)


def g_cos(z):
    # cos(r) = 1 - z/2 + z^2 C(z).
    z = mpf(z)
    if z < mpf(10) ** -40:
        return mpf(1) / 24 - z / 720
    r = mpmath.sqrt(z)
    return (mpmath.cos(r) - 1 + z / 2) / (z * z)


def g_tan(z):
    # tan(r) = r + r^3 T(z).
    z = mpf(z)
    if z < mpf(10) ** -40:
        return mpf(1) / 3 + 2 * z / 15
    r = mpmath.sqrt(z)
    return (mpmath.tan(r) - r) / (r * z)


def poly(c, t):
    acc = mpf(0)
    for x in reversed(c):
        acc = acc * t + x
    return acc


def rel_err(g, c, t):
    v = g(t)
    return (poly(c, t) - v) / v


def local_extrema(e, a, b, n_grid):
    """Points of [a, b] where e has a local extremum of |e|, refined by golden-section search,
    endpoints included, merged so that neighbours alternate in sign."""
    ts = [a + (b - a) * i / (n_grid - 1) for i in range(n_grid)]
    es = [e(t) for t in ts]
    cand = [(ts[0], es[0])]
    for i in range(1, n_grid - 1):
        if abs(es[i]) >= abs(es[i - 1]) and abs(es[i]) >= abs(es[i + 1]):
            lo, hi = ts[i - 1], ts[i + 1]
            sign = 1 if es[i] > 0 else -1
            f = lambda t: -sign * e(t)
            gr = (mpmath.sqrt(5) - 1) / 2
            x1 = hi - gr * (hi - lo)
            x2 = lo + gr * (hi - lo)
            f1, f2 = f(x1), f(x2)
            for _ in range(60):
                if f1 < f2:
                    hi, x2, f2 = x2, x1, f1
                    x1 = hi - gr * (hi - lo)
                    f1 = f(x1)
                else:
                    lo, x1, f1 = x1, x2, f2
                    x2 = lo + gr * (hi - lo)
                    f2 = f(x2)
            t = (lo + hi) / 2
            cand.append((t, e(t)))
    cand.append((ts[-1], es[-1]))
    merged = []
    for t, v in cand:
        if merged and (merged[-1][1] > 0) == (v > 0):
            if abs(v) > abs(merged[-1][1]):
                merged[-1] = (t, v)
        else:
            merged.append((t, v))
    return merged


def remez(g, a, b, degree, n_grid=600, iterations=40):
    a, b = mpf(a), mpf(b)
    n = degree + 2
    ref = [(a + b) / 2 - (b - a) / 2 * mpmath.cos(mpmath.pi * i / (n - 1)) for i in range(n)]
    coeffs = None
    for _ in range(iterations):
        m = mpmath.matrix(n, n)
        rhs = mpmath.matrix(n, 1)
        for i, t in enumerate(ref):
            v = g(t)
            for j in range(degree + 1):
                m[i, j] = t**j
            m[i, degree + 1] = (-1) ** i * abs(v)
            rhs[i] = v
        sol = mpmath.lu_solve(m, rhs)
        coeffs = [sol[j] for j in range(degree + 1)]
        ext = local_extrema(lambda t: rel_err(g, coeffs, t), a, b, n_grid)
        if len(ext) > n:
            # Keep the largest error and a run of n alternating extrema around it.
            while len(ext) > n:
                if abs(ext[0][1]) < abs(ext[-1][1]):
                    ext.pop(0)
                else:
                    ext.pop()
        if len(ext) < n:
            break
        big = max(abs(v) for _, v in ext)
        small = min(abs(v) for _, v in ext)
        ref = [t for t, _ in ext]
        if (big - small) / big < mpf(10) ** -6:
            break
    return coeffs


def measured_bits(g, a, b, coeffs, weight, n_grid=20000):
    """-log2 of the largest |weight(t) (p(t) - g(t)) / g(t)| on [a, b]."""
    c = [mpf(x) for x in coeffs]
    e = lambda t: weight(t) * rel_err(g, c, t)
    worst = max(abs(e(mpf(a) + (mpf(b) - mpf(a)) * i / (n_grid - 1))) for i in range(n_grid))
    for _, v in local_extrema(e, mpf(a), mpf(b), 2000):
        worst = max(worst, abs(v))
    return -float(mpmath.log(worst, 2)) if worst > 0 else float("inf")


def fit(name, g, a, b, degree, target_bits, weight):
    """Fits g, rounds the coefficients and measures two figures: the relative error of the
    polynomial itself, and its effect on the function being computed, where the polynomial is
    one term of a sum: `weight(t)` is that term's size relative to the function's value."""
    c = remez(g, a, b, degree)
    rounded = [to_double(x) for x in c]
    own = measured_bits(g, a, b, rounded, lambda t: 1)
    bits = measured_bits(g, a, b, rounded, weight)
    print(f"{name}: degree {degree} on [{float(a):.6g}, {float(b):.6g}]: polynomial 2^-{own:.2f}, "
          f"in the function 2^-{bits:.2f} (needed 2^-{target_bits})", file=sys.stderr)
    if bits < target_bits:
        sys.exit(f"{name}: error 2^-{bits:.2f} misses the target 2^-{target_bits}")
    return rounded, bits


# Each polynomial's term relative to the whole function, for the error it causes there.
def w_exp(r):
    r = mpf(r)
    return abs(r * r * g_exp(r) / mpmath.exp(r))


def w_log(z):
    z = mpf(z)
    if z == 0:
        return mpf(0)
    s = mpmath.sqrt(z)
    return abs(s * z * g_log(z) / (2 * mpmath.atanh(s)))


def w_tanh(z):
    z = mpf(z)
    if z == 0:
        return mpf(0)
    x = mpmath.sqrt(z)
    return abs(x * z * g_tanh(z) / mpmath.tanh(x))


def w_sin(z):
    z = mpf(z)
    if z == 0:
        return mpf(0)
    r = mpmath.sqrt(z)
    return abs(r * z * g_sin(z) / mpmath.sin(r))


def w_cos(z):
    z = mpf(z)
    return abs(z * z * g_cos(z) / mpmath.cos(mpmath.sqrt(z)))


def w_tan(z):
    z = mpf(z)
    if z == 0:
        return mpf(0)
    r = mpmath.sqrt(z)
    return abs(r * z * g_tan(z) / mpmath.tan(r))


def pi_over_two_words(count):
    """2/pi as `count` 32-bit words, most significant first: 2/pi = sum w[i] 2^(-32 (i + 1))."""
    with mp.workdps(count * 10 + 50):
        v = 2 / mpmath.pi
        words = []
        for _ in range(count):
            v *= 2**32
            w = int(mpmath.floor(v))
            words.append(w)
            v -= w
    return words


def main():
    ln2 = mpmath.ln(2)
    ln10 = mpmath.ln(10)
    log10_2 = mpmath.log10(2)
    pi = mpmath.pi
    out = []
    emit = out.append

    emit("// Generated by scripts/maths/derive_coefficients.py: edit the script, not this file.")
    emit("// Polynomial coefficients are Remez minimax fits rounded to double; the figure beside")
    emit("// each is the measured relative error that the rounded polynomial causes in the")
    emit("// function it serves (the polynomial's own error times its term's share of the result).")
    emit("#pragma once")
    emit("")
    emit("#include <cstdint>")
    emit("")
    emit("// One value a line, exactly as the script writes them.")
    emit("// clang-format off")
    emit("")
    emit("namespace velmora::maths::constants")
    emit("{")
    emit("")

    def array(name, values, comment, ctype="double"):
        emit(f"// {comment}")
        emit(f"constexpr {ctype} {name}[{len(values)}] = {{")
        for v in values:
            emit(f"    {hexf(v) if ctype == 'double' else hex(v)},")
        emit("};")
        emit("")

    def scalar(name, value, comment):
        emit(f"// {comment}")
        emit(f"constexpr double {name} = {hexf(value)};")
        emit("")

    # 2^(j/128) as hi + lo: the exponential's table.
    table_n = 128
    hi, lo = [], []
    for j in range(table_n):
        v = mpf(2) ** (mpf(j) / table_n)
        h = round_bits(v, 53)
        hi.append(float(h))
        lo.append(to_double(v - h))
    emit(f"constexpr int kExpTableBits = 7;")
    emit("")
    array("kExp2TableHi", hi, "2^(j/128) rounded to double.")
    array("kExp2TableLo", lo, "2^(j/128) - kExp2TableHi[j], rounded; together good to about 2^-107.")

    # Reduction constants. |k| <= 2^18 for exp (|x| <= 746, k = round(x 128 / ln 2)), so the hi
    # parts keep 35 bits and k * hi is exact.
    scalar("kInvLn2Scaled", to_double(table_n / ln2), "128 / ln 2.")
    h, l = split(ln2 / table_n, 35)
    scalar("kLn2ScaledHi", h, "ln 2 / 128, first 35 bits.")
    scalar("kLn2ScaledLo", l, "ln 2 / 128 - kLn2ScaledHi.")
    scalar("kLog2Of10Scaled", to_double(table_n * mpmath.log(10, 2)), "128 log2(10).")
    h, l = split(log10_2 / table_n, 35)
    scalar("kLog10Of2ScaledHi", h, "log10(2) / 128, first 35 bits.")
    scalar("kLog10Of2ScaledLo", l, "log10(2) / 128 - kLog10Of2ScaledHi.")
    scalar("kLn10", to_double(ln10), "ln 10.")

    # Reduced argument of the exponential: |r| <= ln 2 / 256, widened for the rounding of k.
    ra = ln2 / 256 * mpf("1.001")
    c, bits = fit("exp", g_exp, -ra, ra, 3, 62, w_exp)
    array("kExpPoly", c, f"(e^r - 1 - r) / r^2 on |r| <= ln2/256; error in e^r: 2^-{bits:.1f}.")
    c, bits = fit("exp10f", g_exp, -ra, ra, 2, 48, w_exp)
    array("kExpPolyShort", c,
          f"The same for single-precision results; error in e^r: 2^-{bits:.1f}.")

    # Logarithm: x = 2^k m, m in [sqrt(2)/2, sqrt(2)), f = m - 1, s = f / (2 + f).
    zmax = ((mpmath.sqrt(2) - 1) / (mpmath.sqrt(2) + 1)) ** 2 * mpf("1.0001")
    c, bits = fit("log", g_log, 0, zmax, 6, 57, w_log)
    array("kLogPoly", c,
          f"(2 atanh(s) / s - 2) / s^2 in z = s^2 <= 0.02944; error in log(1+f): 2^-{bits:.1f}.")
    c, bits = fit("log10f", g_log10f, 0, zmax, 6, 48, lambda z: 1)
    array("kLog10fPoly", c, f"2 atanh(s) / (s ln 10) in z = s^2 <= 0.02944; error in log10(1+f): 2^-{bits:.1f}.")
    # k ln 2 with |k| <= 1075: 32-bit hi parts keep the product exact.
    h, l = split(ln2, 32)
    scalar("kLn2Hi", h, "ln 2, first 32 bits.")
    scalar("kLn2Lo", l, "ln 2 - kLn2Hi.")
    h, l = split(log10_2, 32)
    scalar("kLog10Of2Hi", h, "log10(2), first 32 bits.")
    scalar("kLog10Of2Lo", l, "log10(2) - kLog10Of2Hi.")
    scalar("kLog10Of2", to_double(log10_2), "log10(2).")
    # The head of log(m) keeps 21 bits, so its product with a 32-bit hi part is exact.
    h, l = split(1 / ln10, 32)
    scalar("kInvLn10Hi", h, "1 / ln 10, first 32 bits.")
    scalar("kInvLn10Lo", l, "1 / ln 10 - kInvLn10Hi.")

    # tanh: polynomial below 9/16, where 2 / (e^2x + 1) <= 1/2.
    c, bits = fit("tanh", g_tanh, 0, mpf(9) / 16 * mpf(9) / 16, 10, 56, w_tanh)
    array("kTanhPoly", c, f"(tanh(x) - x) / x^3 in z = x^2 <= (9/16)^2; error in tanh: 2^-{bits:.1f}.")

    # Trigonometric kernels on |r| <= pi/4, widened a little for the reduction's rounding.
    zt = (pi / 4) ** 2 * mpf("1.0001")
    c, bits = fit("sin", g_sin, 0, zt, 6, 57, w_sin)
    array("kSinPoly", c, f"(sin(r) - r) / r^3 in z = r^2 <= (pi/4)^2; error in sin: 2^-{bits:.1f}.")
    c, bits = fit("cos", g_cos, 0, zt, 6, 57, w_cos)
    array("kCosPoly", c,
          f"(cos(r) - 1 + r^2/2) / r^4 in z = r^2 <= (pi/4)^2; error in cos: 2^-{bits:.1f}.")
    c, bits = fit("tan", g_tan, 0, zt, 14, 55, w_tan)
    array("kTanPoly", c, f"(tan(r) - r) / r^3 in z = r^2 <= (pi/4)^2; error in tan: 2^-{bits:.1f}.")

    # pi/2 in four parts for arguments below 2^20: three of 33 bits (n < 2^20, so n * part is
    # exact) and a 53-bit tail, 152 bits in all.
    scalar("kTwoOverPi", to_double(2 / pi), "2 / pi.")
    rest = pi / 2
    for i in range(3):
        p = round_bits(rest, 33)
        scalar(f"kPiOverTwo{i + 1}", float(p), f"pi/2, part {i + 1} (33 bits).")
        rest -= p
    scalar("kPiOverTwo4", to_double(rest), "pi/2, the rest.")
    h, l = split(pi / 2, 53)
    scalar("kPiOverTwoHi", h, "pi/2 rounded to double.")
    scalar("kPiOverTwoLo", l, "pi/2 - kPiOverTwoHi.")
    array("kTwoOverPiWords", pi_over_two_words(40),
          "2/pi in 32-bit words, most significant first, for arguments of 2^20 and above.",
          "uint32_t")

    emit("} // namespace velmora::maths::constants")
    emit("// clang-format on")
    text = "\n".join(out) + "\n"
    path = sys.argv[1] if len(sys.argv) > 1 else "core/MathsConstants.hpp"
    with open(path, "w") as f:
        f.write(text)
    print(f"wrote {path}", file=sys.stderr)


if __name__ == "__main__":
    main()
