/*
 * Ends an object's life: each class record's destructor from most-derived to root, then each
 * finalizer likewise, then frees it.
 */
#include "runtime/object.h"

#include "runtime/class_record.h"

namespace runtime {

void Object::Destroy() noexcept {
  for (const ClassRecord* cls = class_; cls; cls = cls->base) {
    if (cls->destructor) cls->destructor(this);
  }
  for (const ClassRecord* cls = class_; cls; cls = cls->base) {
    if (cls->finalizer) cls->finalizer(this);
  }
  delete this;
}

}  // namespace runtime
