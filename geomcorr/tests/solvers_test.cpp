// Linear solvers against hand-worked cases and against OpenCV's solve().
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <limits>
#include <random>
#include <vector>

#include "basic.h"

namespace {

// The solvers take row pitches in bytes and work in place: A is overwritten by its factor and B by
// the solution. A null B with zero columns asks for the decomposition alone. Results checked here
// are 0 for failure, 1 for Cholesky success and +1 or -1 for LU success, the sign giving the
// parity of the row swaps.
TEST(LinearSolvers, HandWorkedCases) {
    // m = 0: nothing to do, sign +1.
    EXPECT_EQ(bfLU(static_cast<double *>(nullptr), 0, 0, nullptr, 0, 0), 1);

    // Zero first column: singular.
    double z[4] = {0, 1, 0, 2};
    EXPECT_EQ(bfLU(z, 2 * sizeof(double), 2, nullptr, 0, 0), 0);

    // One row swap: sign -1, and the solution of [[0,1],[1,0]] x = (3, 5).
    double p[4] = {0, 1, 1, 0};
    double b[2] = {3, 5};
    // B is a single column, so its rows lie one double apart. The first equation gives x1 = 3 and
    // the second x0 = 5, so the two entries of b change places.
    EXPECT_EQ(bfLU(p, 2 * sizeof(double), 2, b, sizeof(double), 1), -1);
    EXPECT_DOUBLE_EQ(b[0], 5);
    EXPECT_DOUBLE_EQ(b[1], 3);

    // Cholesky of [[4]]: reciprocal of the root on the diagonal, B / 4.
    float a4 = 4, b4[2] = {8, 2};
    // The root of 4 is 2, stored as 1/2. The one row of B holds two right-hand sides, solved
    // separately: 8 / 4 = 2 and 2 / 4 = 0.5.
    EXPECT_EQ(bfCholesky(&a4, sizeof(float), 1, b4, 2 * sizeof(float), 2), 1);
    EXPECT_FLOAT_EQ(a4, 0.5f);
    EXPECT_FLOAT_EQ(b4[0], 2.0f);
    EXPECT_FLOAT_EQ(b4[1], 0.5f);

    // Not positive definite.
    double nd[4] = {1, 2, 2, 1};
    // The first pivot is 1, and the second becomes 1 - 2 * 2 = -3, which has no real root.
    EXPECT_EQ(bfCholesky(nd, 2 * sizeof(double), 2, nullptr, 0, 0), 0);
    EXPECT_EQ(bfCholesky(static_cast<float *>(nullptr), 0, 0, nullptr, 0, 0), 1);
}

// Random well-conditioned systems (diagonally dominant, and SPD for
// Cholesky) solved by both libraries; the row pitches include padding so the
// byte steps are exercised.
template <typename T> void compareWithOpenCV(bool cholesky, double relTol) {
    const int cvType = sizeof(T) == 4 ? CV_32F : CV_64F;
    // The fixed seed differs for each solver and element type, for example 1238 for float LU and
    // 1243 for double Cholesky, so a failure can be repeated.
    std::mt19937 rng(1234 + (cholesky ? 1 : 0) + sizeof(T));
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int m : {1, 2, 3, 5, 8, 13}) {
        for (int n : {1, 3}) {
            cv::Mat A(m, m, CV_64F), B(m, n, CV_64F);
            for (int i = 0; i < m; i++)
                for (int j = 0; j < m; j++)
                    A.at<double>(i, j) = dist(rng);
            // A * A.t() is symmetric with no negative eigenvalue, and adding m to the diagonal
            // lifts every eigenvalue to about m or more, so Cholesky must succeed. The LU branch
            // leaves the matrix unsymmetric.
            if (cholesky)
                A = A * A.t() + cv::Mat::eye(m, m, CV_64F) * m;
            else
                A += cv::Mat::eye(m, m, CV_64F) * (m * 0.5);
            for (int i = 0; i < m; i++)
                for (int j = 0; j < n; j++)
                    B.at<double>(i, j) = dist(rng) * 10;
            // The reference is solved in T as well, from the same rounded values that are copied
            // into a and b below. cv::solve leaves At and Bt unchanged, so they can still be read
            // afterwards.
            cv::Mat At, Bt, Xcv;
            A.convertTo(At, cvType);
            B.convertTo(Bt, cvType);
            ASSERT_TRUE(cv::solve(At, Bt, Xcv, cholesky ? cv::DECOMP_CHOLESKY : cv::DECOMP_LU));

            // These pitches count elements and are multiplied by sizeof(T) for the calls. With m =
            // 3 and float, a row of A takes 5 elements, or 20 bytes.
            const int apitch = m + 2, bpitch = n + 1;
            std::vector<T> a(static_cast<size_t>(m) * apitch, T(-99)),
                b(static_cast<size_t>(m) * bpitch, T(-99));
            for (int i = 0; i < m; i++) {
                for (int j = 0; j < m; j++)
                    a[i * apitch + j] = At.at<T>(i, j);
                for (int j = 0; j < n; j++)
                    b[i * bpitch + j] = Bt.at<T>(i, j);
            }
            // LU may rightly return -1 here, so success is tested as nonzero rather than as 1.
            const int r =
                cholesky
                    ? bfCholesky(a.data(), apitch * sizeof(T), m, b.data(), bpitch * sizeof(T), n)
                    : bfLU(a.data(), apitch * sizeof(T), m, b.data(), bpitch * sizeof(T), n);
            ASSERT_NE(r, 0) << "m=" << m;
            for (int i = 0; i < m; i++) {
                for (int j = 0; j < n; j++) {
                    const double want = Xcv.at<T>(i, j), got = b[i * bpitch + j];
                    // The bound is absolute near zero and relative for large values: with relTol
                    // 1e-11, a wanted value of 9 may differ by 1e-10.
                    EXPECT_NEAR(got, want, relTol * (1 + std::abs(want)))
                        << "m=" << m << " i=" << i;
                }
                // Padding past each row is untouched.
                EXPECT_EQ(b[i * bpitch + n], T(-99));
            }
        }
    }
}

TEST(LinearSolvers, LuMatchesOpenCVDouble) {
    compareWithOpenCV<double>(false, 1e-11);
}
TEST(LinearSolvers, LuMatchesOpenCVFloat) {
    compareWithOpenCV<float>(false, 2e-5);
}
TEST(LinearSolvers, CholeskyMatchesOpenCVDouble) {
    compareWithOpenCV<double>(true, 1e-11);
}
TEST(LinearSolvers, CholeskyMatchesOpenCVFloat) {
    compareWithOpenCV<float>(true, 2e-5);
}

TEST(LinearSolvers, LuSignMatchesPermutationParity) {
    // det(A) = sign * prod(pivots); the diagonal holds reciprocal pivots.
    double a[9] = {0, 2, 1, 1, 1, 0, 3, 0, 1};
    // ref shares the storage of a, so the determinant has to be taken before bfLU overwrites the
    // array.
    cv::Mat ref(3, 3, CV_64F, a);
    const double det = cv::determinant(ref.clone());
    const int sign = bfLU(a, 3 * sizeof(double), 3, nullptr, 0, 0);
    EXPECT_NEAR(sign / (a[0] * a[4] * a[8]), det, 1e-12);
}

// ---- bfInvert ----

TEST(MatrixInvert, ClosedFormsMatchOpenCV) {
    struct Case {
        int n;
        int type;
    };
    const Case cases[] = {{1, BF_MAT_DOUBLE},
                          {2, BF_MAT_FLOAT},
                          {2, BF_MAT_DOUBLE},
                          {3, BF_MAT_FLOAT},
                          {3, BF_MAT_DOUBLE}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-2, 2);
    for (const Case &c : cases) {
        // Row pitch with one spare element: the closed forms honour `step`.
        const int pitch = c.n + 1;
        cv::Mat A(c.n, c.n, CV_64F);
        // Adding 3 puts the diagonal between 1 and 5, while the other elements stay between -2 and
        // 2.
        for (int i = 0; i < c.n; i++)
            for (int j = 0; j < c.n; j++)
                A.at<double>(i, j) = dist(rng) + (i == j ? 3 : 0);
        // The reference stays in double for the float cases too, so their wider tolerance has to
        // cover rounding of the input as well as of the inverse.
        const cv::Mat inv = A.inv();
        std::vector<double> sd(c.n * pitch), dd(c.n * pitch, 0);
        std::vector<float> sf(c.n * pitch), df(c.n * pitch, 0);
        for (int i = 0; i < c.n; i++)
            for (int j = 0; j < c.n; j++) {
                sd[i * pitch + j] = A.at<double>(i, j);
                sf[i * pitch + j] = static_cast<float>(A.at<double>(i, j));
            }
        const bool f = c.type == BF_MAT_FLOAT;
        const int esz = f ? 4 : 8;
        // The cast to void * is needed because float * and double * have no common type in a
        // conditional expression. The step is in bytes: for n = 3, 16 for float and 32 for double.
        matrix src{c.n, c.n, pitch * esz, c.type, f ? static_cast<void *>(sf.data()) : sd.data()};
        matrix dst{c.n, c.n, pitch * esz, c.type, f ? static_cast<void *>(df.data()) : dd.data()};
        // Success is reported as exactly 1.0, not as the determinant.
        ASSERT_EQ(bfInvert(&src, &dst, 0), 1.0) << "n=" << c.n;
        for (int i = 0; i < c.n; i++)
            for (int j = 0; j < c.n; j++) {
                const double got = f ? df[i * pitch + j] : dd[i * pitch + j];
                EXPECT_NEAR(got, inv.at<double>(i, j), f ? 1e-5 : 1e-12) << "n=" << c.n;
            }
    }
}

// The determinant is 1 * 4 - 2 * 2 = 0, exact in float. For this size failure sets both dimensions
// to 0 and zeroes the elements, whereas a failed 4x4 inversion keeps its dimensions.
TEST(MatrixInvert, SingularSmallMatrixClearsDestination) {
    float s[4] = {1, 2, 2, 4};
    float d[4] = {7, 7, 7, 7};
    matrix src{2, 2, 8, BF_MAT_FLOAT, s};
    matrix dst{2, 2, 8, BF_MAT_FLOAT, d};
    EXPECT_EQ(bfInvert(&src, &dst, 0), 0.0);
    EXPECT_EQ(dst.rows, 0);
    EXPECT_EQ(dst.cols, 0);
    for (float v : d)
        EXPECT_EQ(v, 0.0f);
}

TEST(MatrixInvert, BadRecordsLeaveDestinationAlone) {
    double s[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    double d[12];
    std::fill(std::begin(d), std::end(d), 5.0);
    struct Case {
        int rows, cols, type;
    };
    // One record is not square and two carry type codes that bfInvert must refuse. A singular
    // matrix also returns 0.0, so the surviving 5s and the row count are what show that the record
    // was rejected before the destination was touched.
    for (const Case &c : {Case{3, 4, BF_MAT_DOUBLE}, Case{3, 3, 0}, Case{3, 3, 3}}) {
        matrix src{c.rows, c.cols, c.cols * 8, c.type, s};
        matrix dst{3, 3, 24, BF_MAT_DOUBLE, d};
        EXPECT_EQ(bfInvert(&src, &dst, 0), 0.0);
        EXPECT_EQ(dst.rows, 3);
        for (double v : d)
            EXPECT_EQ(v, 5.0);
    }
}

// Large matrices are solved against the identity; the destination's prior
// contents must not matter (callers pass fresh, uninitialised buffers).
TEST(MatrixInvert, LargeMatrixIgnoresDestinationContents) {
    const int n = 6;
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> dist(-1, 1);
    cv::Mat R(n, n, CV_64F);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            R.at<double>(i, j) = dist(rng);
    const cv::Mat spd = R * R.t() + cv::Mat::eye(n, n, CV_64F);
    const cv::Mat inv = spd.inv();
    for (int method : {0, 3, 1}) {
        for (int type : {BF_MAT_DOUBLE, BF_MAT_FLOAT}) {
            cv::Mat s, d(n, n, type == BF_MAT_FLOAT ? CV_32F : CV_64F, cv::Scalar(123.0));
            spd.convertTo(s, type == BF_MAT_FLOAT ? CV_32F : CV_64F);
            const int esz = type == BF_MAT_FLOAT ? 4 : 8;
            // The records only borrow the Mat buffers, so s and d must outlive them. Freshly
            // allocated Mats have no gaps between rows, which makes n * esz the right step.
            matrix src{n, n, n * esz, type, s.data};
            matrix dst{n, n, n * esz, type, d.data};
            ASSERT_EQ(bfInvert(&src, &dst, method), 1.0);
            cv::Mat got;
            d.convertTo(got, CV_64F);
            // NORM_INF is the largest absolute difference of any element, so a single leftover 123
            // would fail the check.
            EXPECT_LT(cv::norm(got - inv, cv::NORM_INF), type == BF_MAT_FLOAT ? 1e-4 : 1e-11)
                << "method " << method;
        }
    }
}

TEST(MatrixInvert, LargeSingularOrIndefiniteClearsValuesKeepsSize) {
    const int n = 4;
    struct Case {
        int method;
        double m[16];
    };
    const Case cases[] = {
        // Singular: two equal rows.
        {0, {1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 1, 2, 0, 1, 0}},
        // Symmetric but indefinite: Cholesky refuses it.
        {3, {1, 2, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    // The second matrix is invertible, with determinant -3, so its failure comes from the method:
    // the second Cholesky pivot is 1 - 2 * 2 = -3.
    for (const Case &c : cases) {
        double s[16], d[16];
        std::copy(std::begin(c.m), std::end(c.m), s);
        std::fill(std::begin(d), std::end(d), 9.0);
        matrix src{n, n, n * 8, BF_MAT_DOUBLE, s};
        matrix dst{n, n, n * 8, BF_MAT_DOUBLE, d};
        EXPECT_EQ(bfInvert(&src, &dst, c.method), 0.0);
        EXPECT_EQ(dst.rows, n);
        EXPECT_EQ(dst.cols, n);
        for (double v : d)
            EXPECT_EQ(v, 0.0);
    }
}

} // namespace

namespace {

// A missing matrix or one with NaN or infinite elements has no solution:
// each solver reports failure (0) instead of returning NaN as a solution.
template <typename T> void refusesUnusableMatrices() {
    const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
    using Solver = int (*)(T *, size_t, int, T *, size_t, int);
    // The casts pick the overload for T, so one loop can run both solvers through the same pointer
    // type.
    const Solver solvers[2] = {static_cast<Solver>(bfLU), static_cast<Solver>(bfCholesky)};
    struct Case {
        const char *name;
        // Indices are row-major: 4 is the centre of the 3x3 A and 8 its last element, while 5 is
        // the last element of the 3x2 B.
        int a, b; // element of A / B to spoil (-1: none)
        T value;
        bool nullA;
    };
    const Case cases[] = {
        {"null A", -1, -1, 0, true},          {"NaN in A", 4, -1, nan, false},
        {"infinity in A", 8, -1, inf, false}, {"NaN in A's corner", 0, -1, nan, false},
        {"NaN in B", -1, 1, nan, false},      {"infinity in B", -1, 5, -inf, false},
    };
    for (Solver solve : solvers) {
        for (const Case &c : cases) {
            // Unspoiled, A is symmetric with leading minors 4, 11 and 18, so both solvers accept
            // it and any refusal is due to the spoiled element. The arrays are rebuilt for each
            // case because the solvers write into them.
            T A[9] = {4, 1, 0, 1, 3, 1, 0, 1, 2}, B[6] = {1, 2, 3, 4, 5, 6};
            if (c.a >= 0)
                A[c.a] = c.value;
            if (c.b >= 0)
                B[c.b] = c.value;
            EXPECT_EQ(solve(c.nullA ? nullptr : A, 3 * sizeof(T), 3, B, 2 * sizeof(T), 2), 0)
                << c.name << (solve == solvers[0] ? " LU" : " Cholesky");
            // This call receives A as the previous call left it.
            EXPECT_EQ(solve(c.nullA ? nullptr : A, 3 * sizeof(T), 3, nullptr, 0, 0),
                      c.b >= 0 ? 1 : 0) // B unused: A alone decides (no row swap)
                << c.name << " without B";
        }
        // Nothing to decompose: success, as for any empty matrix.
        EXPECT_EQ(solve(nullptr, 0, 0, nullptr, 0, 0), 1);
    }
    // Finite input whose solution overflows the type.
    const T big = std::numeric_limits<T>::max();
    // The second unknown is max / 1e-3, a thousand times the largest finite T, although every
    // input element is finite.
    T A[4] = {1, 0, 0, static_cast<T>(1e-3)}, B[2] = {1, big};
    EXPECT_EQ(bfLU(A, 2 * sizeof(T), 2, B, sizeof(T), 1), 0);
}

TEST(LinearSolvers, NullAndNonFiniteMatricesAreRefused) {
    refusesUnusableMatrices<float>();
    refusesUnusableMatrices<double>();
}

// bfInvert fails on NaN or infinite input and on inverses that overflow,
// for the closed forms and the solver path alike.
TEST(MatrixInvert, NonFiniteInputAndOverflowingInversesFail) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Sizes 1 to 3 take the closed forms and 4 the solver path. The NaN sits in the last diagonal
    // element, which for n = 1 is the whole matrix.
    for (int n : {1, 2, 3, 4}) {
        std::vector<double> a(n * n, 0.0), inv(n * n, 7.0);
        for (int i = 0; i < n; i++)
            a[i * n + i] = 2;
        a[n * n - 1] = nan;
        // The casts are required because braces reject narrowing a run-time size_t to int; the
        // constant sizeof(float) further down needs none.
        matrix src = {n, n, static_cast<int>(n * sizeof(double)), BF_MAT_DOUBLE, a.data()};
        matrix dst = {n, n, static_cast<int>(n * sizeof(double)), BF_MAT_DOUBLE, inv.data()};
        EXPECT_EQ(bfInvert(&src, &dst, 0), 0.0) << n;
        for (double v : inv)
            EXPECT_EQ(v, 0.0) << n;
    }
    // 1 / 1e-40 does not fit a float.
    float tiny = 1e-40f, out = 3;
    matrix src = {1, 1, sizeof(float), BF_MAT_FLOAT, &tiny};
    matrix dst = {1, 1, sizeof(float), BF_MAT_FLOAT, &out};
    EXPECT_EQ(bfInvert(&src, &dst, 0), 0.0);
    EXPECT_EQ(out, 0.0f);
}

} // namespace
