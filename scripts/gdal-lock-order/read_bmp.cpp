/* Reproduction of a ThreadSanitizer report inside GDAL, built and run by
 * scripts/gdal-lock-order-repro.sh: one BMP written and read back through
 * OpenCV, whose image reading loads GDAL. With --own-inversion it also
 * takes two mutexes of its own in both orders, the report a suppression of
 * GDAL's must never hide. */
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s folder [--own-inversion]\n", argv[0]);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/read_bmp.bmp";
    const cv::Mat written(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    if (!cv::imwrite(path, written))
        return 2;
    const cv::Mat read = cv::imread(path, cv::IMREAD_COLOR);
    if (read.rows != written.rows || read.cols != written.cols)
        return 2;
    if (argc > 2 && std::strcmp(argv[2], "--own-inversion") == 0) {
        std::mutex first, second;
        {
            std::lock_guard<std::mutex> a(first);
            std::lock_guard<std::mutex> b(second);
        }
        {
            std::lock_guard<std::mutex> b(second);
            std::lock_guard<std::mutex> a(first);
        }
    }
    std::printf("read back %d x %d\n", read.cols, read.rows);
    return 0;
}
