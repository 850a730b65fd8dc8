// Small dense linear solvers of the dewarp map library: LU with partial
// pivoting, Cholesky, and a matrix inversion on the `matrix` record.
#pragma once

#include <cstddef>

#include "tlm_export.h"

// A dense matrix view. `step` is the row pitch in bytes; `type` selects the
// element type: 1 = float, 2 = double. The record does not own `data`.
struct matrix {
    int rows;
    int cols;
    int step;
    int type;
    void *data;
};

enum { BF_MAT_FLOAT = 1, BF_MAT_DOUBLE = 2 };

// LU decomposition with partial pivoting of the m x m matrix A (row pitch
// `astep` bytes), in place; when B (m x n, pitch `bstep` bytes) is given it is
// overwritten with X of A X = B. Returns 0 when A is singular, else the sign
// of the row permutation (+1 or -1); 1 when m < 1. After a successful call the
// diagonal of A holds the reciprocals of the pivots.
TLM_EXPORT int bfLU(float *A, size_t astep, int m, float *B, size_t bstep, int n);
TLM_EXPORT int bfLU(double *A, size_t astep, int m, double *B, size_t bstep, int n);

// Cholesky decomposition A = L L^T of a symmetric positive-definite m x m
// matrix; L (with reciprocal diagonal) overwrites the lower triangle of A and,
// when B is given, B is overwritten with X of A X = B. Returns 1 on success
// (also when m < 1), 0 when A is not positive definite.
TLM_EXPORT int bfCholesky(float *A, size_t astep, int m, float *B, size_t bstep, int n);
TLM_EXPORT int bfCholesky(double *A, size_t astep, int m, double *B, size_t bstep, int n);

// Inverts the square matrix `src` into `dst` (same type and size). Closed
// forms up to 3 x 3; larger matrices are solved with LU (method 0) or
// Cholesky (any other method) and must be contiguous. Returns 1.0 on success
// and 0.0 otherwise; on a singular matrix the values of dst are cleared (and
// for n <= 3 also its size). A record that is not square or of an unknown
// type leaves dst untouched.
TLM_EXPORT double bfInvert(matrix *src, matrix *dst, int method);
