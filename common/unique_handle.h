// Job: the one owning holder of a system handle: closes what it holds on every
// path out of its scope; movable, not copyable. Its traits say what the empty
// value is and how a held value is closed (win32_handles.h and unique_fd.h
// give the holders the code uses).
// Owner: whoever holds the holder.
// Threads: a holder is used by one thread at a time; no lock.
#ifndef ZELKAPP_COMMON_UNIQUE_HANDLE_H_
#define ZELKAPP_COMMON_UNIQUE_HANDLE_H_

namespace zelkapp {

// Traits has a type (the handle), empty() (the value of no handle), is_held(v)
// (whether v is a handle; a value that is not counts as empty) and close(v),
// which the holder calls once with every held value it gives up.
template <typename Traits>
class unique_handle {
 public:
  using handle_type = typename Traits::type;

  unique_handle() = default;
  explicit unique_handle(handle_type value) : value_(kept(value)) {}
  ~unique_handle() { reset(); }
  unique_handle(unique_handle&& other) noexcept : value_(other.release()) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;

  handle_type get() const { return value_; }
  explicit operator bool() const { return Traits::is_held(value_); }

  // Closes what is held and keeps value instead.
  void reset(handle_type value = Traits::empty()) {
    const handle_type old = value_;
    value_ = kept(value);
    if (Traits::is_held(old)) Traits::close(old);
  }
  // Hands the handle on without closing it.
  handle_type release() {
    const handle_type old = value_;
    value_ = Traits::empty();
    return old;
  }
  // For out-parameters: closes what is held and gives the slot to fill.
  handle_type* put() {
    reset();
    return &value_;
  }

 private:
  static handle_type kept(handle_type value) {
    return Traits::is_held(value) ? value : Traits::empty();
  }

  handle_type value_ = Traits::empty();
};

// The traits of a handle whose zero value (null) is the empty one, closed by
// Close: most handles of the system APIs.
template <typename Handle, void (*Close)(Handle)>
struct closed_by {
  using type = Handle;
  static constexpr Handle empty() { return Handle(); }
  static bool is_held(Handle value) { return value != Handle(); }
  static void close(Handle value) { Close(value); }
};

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_UNIQUE_HANDLE_H_
