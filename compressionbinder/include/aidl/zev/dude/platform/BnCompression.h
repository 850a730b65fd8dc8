// Server side of the compression interface: a service derives from
// BnCompression and implements the six methods; the library's dispatcher
// reads each request, calls the method and writes the reply.
#ifndef AIDL_ZEV_DUDE_PLATFORM_BNCOMPRESSION_H
#define AIDL_ZEV_DUDE_PLATFORM_BNCOMPRESSION_H

#include <aidl/zev/dude/platform/ICompression.h>

namespace aidl::zev::dude::platform {

class ZEV_COMPRESSION_EXPORT BnCompression : public ndk::BnCInterface<ICompression> {
  public:
    BnCompression();
    ~BnCompression() override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t *result) final;
    ndk::ScopedAStatus getInterfaceHash(std::string *result) final;

  protected:
    // The local binder of this object, of the interface's class and marked
    // stable across the vendor interface.
    ndk::SpAIBinder createBinder() override;
};

} // namespace aidl::zev::dude::platform

#endif
