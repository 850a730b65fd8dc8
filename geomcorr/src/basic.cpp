// Small dense solvers: LU with partial pivoting, Cholesky, matrix inversion.
#include "basic.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Products of the Cholesky sums: the single-precision solver forms each
// product in single precision and accumulates in double.
inline double prod(float a, float b) {
    return static_cast<double>(a * b);
}
inline double prod(double a, double b) {
    return a * b;
}

template <typename T> inline T *row(T *base, size_t stepElems, int r) {
    return base + static_cast<size_t>(r) * stepElems;
}

// A = P L U in place (Doolittle with partial pivoting, reciprocal diagonal).
//   elimination: A[j][k] += (-A[j][i] / A[i][i]) * A[i][k] for j > i, k > i
//   back substitution: x_i = (b_i - sum_{k>i} A[i][k] x_k) / A[i][i]
// Every element of the rows x cols matrix at M (row step `step` elements)
// is finite.
template <typename T> bool finiteMatrix(const T *M, size_t step, int rows, int cols) {
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            if (!std::isfinite(M[static_cast<size_t>(r) * step + c]))
                return false;
    return true;
}

// A missing matrix, or one with NaN or infinite elements, cannot be solved:
// reported as singular instead of a "solution" of NaN.
template <typename T> bool solvable(const T *A, size_t as, int m, const T *B, size_t bs, int n) {
    return A && finiteMatrix(A, as, m, m) && (!B || finiteMatrix(B, bs, m, n));
}

template <typename T> int luDecompose(T *A, size_t astep, int m, T *B, size_t bstep, int n) {
    const T eps = std::numeric_limits<T>::epsilon();
    const size_t as = astep / sizeof(T);
    const size_t bs = bstep / sizeof(T);
    int sign = 1;
    if (m < 1)
        return 1;
    if (!solvable<T>(A, as, m, B, bs, n))
        return 0;

    for (int i = 0; i < m; i++) {
        int k = i;
        for (int j = i + 1; j < m; j++)
            if (std::fabs(row(A, as, j)[i]) > std::fabs(row(A, as, k)[i]))
                k = j;
        // Written so that a pivot that overflowed to NaN also fails.
        if (!(std::fabs(row(A, as, k)[i]) >= eps))
            return 0;
        if (k != i) {
            for (int j = i; j < m; j++) {
                T t = row(A, as, i)[j];
                row(A, as, i)[j] = row(A, as, k)[j];
                row(A, as, k)[j] = t;
            }
            if (B) {
                for (int j = 0; j < n; j++) {
                    T t = row(B, bs, i)[j];
                    row(B, bs, i)[j] = row(B, bs, k)[j];
                    row(B, bs, k)[j] = t;
                }
            }
            sign = -sign;
        }
        const T d = -1 / row(A, as, i)[i];
        for (int j = i + 1; j < m; j++) {
            const T alpha = row(A, as, j)[i] * d;
            for (int c = i + 1; c < m; c++)
                row(A, as, j)[c] = std::fma(alpha, row(A, as, i)[c], row(A, as, j)[c]);
            if (B)
                for (int c = 0; c < n; c++)
                    row(B, bs, j)[c] = std::fma(alpha, row(B, bs, i)[c], row(B, bs, j)[c]);
        }
        row(A, as, i)[i] = -d;
    }

    if (B) {
        for (int i = m - 1; i >= 0; i--) {
            for (int c = 0; c < n; c++) {
                T s = row(B, bs, i)[c];
                for (int k = i + 1; k < m; k++)
                    s -= row(A, as, i)[k] * row(B, bs, k)[c];
                row(B, bs, i)[c] = s * row(A, as, i)[i];
            }
        }
        // Finite input can still overflow in the substitution.
        if (!finiteMatrix(B, bs, m, n))
            return 0;
    }
    return sign;
}

// A = L L^T with L[i][i] stored as 1 / L[i][i]:
//   L[i][j] = (A[i][j] - sum_{k<j} L[i][k] L[j][k]) / L[j][j]
//   L[i][i] = sqrt(A[i][i] - sum_{k<i} L[i][k]^2)
// then L y = b forward and L^T x = y backward.
template <typename T> int choleskyDecompose(T *A, size_t astep, int m, T *B, size_t bstep, int n) {
    const double eps = std::numeric_limits<T>::epsilon();
    const size_t as = astep / sizeof(T);
    const size_t bs = bstep / sizeof(T);
    if (m < 1)
        return 1;
    if (!solvable<T>(A, as, m, B, bs, n))
        return 0;

    for (int i = 0; i < m; i++) {
        T *Li = row(A, as, i);
        for (int j = 0; j < i; j++) {
            const T *Lj = row(A, as, j);
            double s = Li[j];
            for (int k = 0; k < j; k++)
                s -= prod(Li[k], Lj[k]);
            Li[j] = static_cast<T>(s * Lj[j]);
        }
        double s = Li[i];
        for (int k = 0; k < i; k++)
            s -= prod(Li[k], Li[k]);
        if (!(s >= eps) || !std::isfinite(s))
            return 0;
        Li[i] = static_cast<T>(1.0 / std::sqrt(s));
    }
    if (!B)
        return 1;

    for (int i = 0; i < m; i++) {
        for (int c = 0; c < n; c++) {
            double s = row(B, bs, i)[c];
            for (int j = 0; j < i; j++)
                s -= prod(row(A, as, i)[j], row(B, bs, j)[c]);
            row(B, bs, i)[c] = static_cast<T>(s * row(A, as, i)[i]);
        }
    }
    for (int i = m - 1; i >= 0; i--) {
        for (int c = 0; c < n; c++) {
            double s = row(B, bs, i)[c];
            for (int j = i + 1; j < m; j++)
                s -= prod(row(A, as, j)[i], row(B, bs, j)[c]);
            row(B, bs, i)[c] = static_cast<T>(s * row(A, as, i)[i]);
        }
    }
    return finiteMatrix(B, bs, m, n) ? 1 : 0;
}

template <typename T> T &at(const matrix *mat, int r, int c) {
    return reinterpret_cast<T *>(static_cast<char *>(mat->data) +
                                 static_cast<size_t>(r) * mat->step)[c];
}

// Clears the n x n values at dst->data (contiguous) and, for the closed
// forms, the record's size.
template <typename T> void clearResult(matrix *dst, int n, bool clearSize) {
    std::memset(dst->data, 0, sizeof(T) * static_cast<size_t>(n) * static_cast<size_t>(n));
    if (clearSize) {
        dst->rows = 0;
        dst->cols = 0;
    }
}

template <typename T> double invertTyped(matrix *src, matrix *dst, int method) {
    const int n = src->rows;
    if (n <= 3) {
        double det;
        // A determinant that is NaN, infinite or zero, or an inverse that
        // overflows the element type, is a failure.
        auto usable = [](double d) { return d != 0 && std::isfinite(d); };
        if (n == 1) {
            det = at<T>(src, 0, 0);
            if (usable(det) && std::isfinite(static_cast<T>(1 / det))) {
                at<T>(dst, 0, 0) = static_cast<T>(1 / det);
                return 1.0;
            }
        } else if (n == 2) {
            const double a00 = at<T>(src, 0, 0), a01 = at<T>(src, 0, 1);
            const double a10 = at<T>(src, 1, 0), a11 = at<T>(src, 1, 1);
            det = a00 * a11 - a01 * a10;
            const double id = 1 / det;
            const T inv[4] = {static_cast<T>(a11 * id), static_cast<T>(-a01 * id),
                              static_cast<T>(-a10 * id), static_cast<T>(a00 * id)};
            if (usable(det) && finiteMatrix(inv, 2, 2, 2)) {
                at<T>(dst, 0, 0) = inv[0];
                at<T>(dst, 0, 1) = inv[1];
                at<T>(dst, 1, 0) = inv[2];
                at<T>(dst, 1, 1) = inv[3];
                return 1.0;
            }
        } else {
            double a[3][3];
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++)
                    a[r][c] = at<T>(src, r, c);
            // adj(A)[r][c] = cofactor(A)[c][r]; det along the first row.
            const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
            const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
            const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
            det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
            if (usable(det)) {
                const double id = 1 / det;
                const double inv[3][3] = {
                    {c00, a[0][2] * a[2][1] - a[0][1] * a[2][2],
                     a[0][1] * a[1][2] - a[0][2] * a[1][1]},
                    {c01, a[0][0] * a[2][2] - a[0][2] * a[2][0],
                     a[0][2] * a[1][0] - a[0][0] * a[1][2]},
                    {c02, a[0][1] * a[2][0] - a[0][0] * a[2][1],
                     a[0][0] * a[1][1] - a[0][1] * a[1][0]},
                };
                T out[9];
                for (int r = 0; r < 3; r++)
                    for (int c = 0; c < 3; c++)
                        out[r * 3 + c] = static_cast<T>(inv[r][c] * id);
                if (finiteMatrix(out, 3, 3, 3)) {
                    for (int r = 0; r < 3; r++)
                        for (int c = 0; c < 3; c++)
                            at<T>(dst, r, c) = out[r * 3 + c];
                    return 1.0;
                }
            }
        }
        clearResult<T>(dst, n, true);
        return 0.0;
    }

    // n > 3: solve A X = I with the destination as the right-hand side. The
    // identity is written here, so the result never depends on what the
    // caller left in dst.
    const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
    T *work = static_cast<T *>(std::malloc(sizeof(T) * count));
    if (!work) {
        clearResult<T>(dst, n, false);
        return 0.0;
    }
    std::memcpy(work, src->data, sizeof(T) * count);
    T *out = static_cast<T *>(dst->data);
    std::memset(out, 0, sizeof(T) * count);
    for (int i = 0; i < n; i++)
        out[static_cast<size_t>(i) * n + i] = 1;
    const size_t step = sizeof(T) * static_cast<size_t>(n);
    const bool ok = method == 0 ? bfLU(work, step, n, out, step, n) != 0
                                : bfCholesky(work, step, n, out, step, n) == 1;
    std::free(work);
    if (!ok) {
        clearResult<T>(dst, n, false);
        return 0.0;
    }
    return 1.0;
}

} // namespace

int bfLU(float *A, size_t astep, int m, float *B, size_t bstep, int n) {
    return luDecompose(A, astep, m, B, bstep, n);
}

int bfLU(double *A, size_t astep, int m, double *B, size_t bstep, int n) {
    return luDecompose(A, astep, m, B, bstep, n);
}

int bfCholesky(float *A, size_t astep, int m, float *B, size_t bstep, int n) {
    return choleskyDecompose(A, astep, m, B, bstep, n);
}

int bfCholesky(double *A, size_t astep, int m, double *B, size_t bstep, int n) {
    return choleskyDecompose(A, astep, m, B, bstep, n);
}

double bfInvert(matrix *src, matrix *dst, int method) {
    if (!src || !dst || !src->data || !dst->data)
        return 0.0;
    if ((src->type != BF_MAT_FLOAT && src->type != BF_MAT_DOUBLE) || src->rows != src->cols ||
        src->rows < 1)
        return 0.0;
    if (src->type == BF_MAT_FLOAT)
        return invertTyped<float>(src, dst, method);
    return invertTyped<double>(src, dst, method);
}
