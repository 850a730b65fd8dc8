// Log output of the dewarp library: Android log, tag "BRQ_ISP", priority
// info, level word and colour in the text, gated by ISP_LOG_LEVEL.
#pragma once

namespace geomcorr {

enum class IspLevel { Error, Info, Debug };

void ispLog(IspLevel level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

} // namespace geomcorr

#define ISP_ERR(...) ::geomcorr::ispLog(::geomcorr::IspLevel::Error, __VA_ARGS__)
#define ISP_INFO(...) ::geomcorr::ispLog(::geomcorr::IspLevel::Info, __VA_ARGS__)
#define ISP_DBG(...) ::geomcorr::ispLog(::geomcorr::IspLevel::Debug, __VA_ARGS__)
