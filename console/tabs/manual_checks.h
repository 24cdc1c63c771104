// What the report page reads from the Manual Review tab: the two check boxes
// as they are ticked now, and the notes written through to the store before
// the report reads them.
#pragma once

namespace ombrel {

class ManualChecksSource {
public:
    virtual ~ManualChecksSource() = default;
    virtual bool tamper_checked() const = 0;
    virtual bool media_checked() const = 0;
    // Stores the notes box's text now (a paste not yet followed by a key).
    virtual void flush_notes() = 0;
};

}  // namespace ombrel
