// mio0._mio0: libmio0 for Python. The mio0 package re-exports everything
// here. Inputs are any object with the buffer protocol, viewed in place
// (never copied); outputs are new bytes objects. The interpreter lock is
// released around every call into the library, while the buffer views are
// held: a bytearray cannot be resized nor an mmap closed under the library.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mio0/mio0.hpp"

namespace py = pybind11;

// Every argument is taken as it comes and converted inside the call, so that
// a wrong one raises a TypeError about itself: pybind11's own refusal
// prints the repr of every argument, and one of them may be a whole image.
// The names are those of the signatures in help() and the stubs.
struct BufferArg {
    py::object object;
};
struct IndexArg {
    py::object object;
};

namespace pybind11::detail {
template <>
struct type_caster<BufferArg> {
    PYBIND11_TYPE_CASTER(BufferArg, const_name("Buffer"));
    bool load(handle source, bool)
    {
        value.object = reinterpret_borrow<object>(source);
        return true;
    }
    static handle cast(const BufferArg& argument, return_value_policy, handle)
    {
        return argument.object.inc_ref();
    }
};
template <>
struct type_caster<IndexArg> {
    PYBIND11_TYPE_CASTER(IndexArg, const_name("int"));
    bool load(handle source, bool)
    {
        value.object = reinterpret_borrow<object>(source);
        return true;
    }
    static handle cast(const IndexArg& argument, return_value_policy, handle)
    {
        return argument.object.inc_ref();
    }
};
} // namespace pybind11::detail

namespace {

// Encoding uses the same count of threads as mio0-encode; the bytes are the
// same with any count.
constexpr unsigned encode_threads = 2;

// A contiguous, read-only view of a buffer-protocol object, held for as long
// as this lives. PyBUF_SIMPLE asks for plain bytes: typed arrays are seen as
// their bytes, and an exporter that cannot give one contiguous block (a
// strided memoryview) raises BufferError.
class InputView {
public:
    explicit InputView(const BufferArg& argument)
    {
        if (PyObject_GetBuffer(argument.object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    InputView(const InputView&) = delete;
    InputView& operator=(const InputView&) = delete;
    ~InputView() { PyBuffer_Release(&view_); }

    std::span<const std::uint8_t> bytes() const
    {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// A new bytes object of `size` bytes whose content the caller fills before
// handing it to Python.
py::bytes new_bytes(std::size_t size)
{
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX))
        throw std::bad_alloc();
    PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (raw == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(raw);
}

std::span<std::uint8_t> bytes_of(py::bytes& object)
{
    return {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object.ptr())),
            static_cast<std::size_t>(PyBytes_GET_SIZE(object.ptr()))};
}

// The module's exception classes, made once at import and never released:
// they live as long as the interpreter, and a static py::object would be
// destroyed after it.
py::handle error_type;
py::handle does_not_fit_type;

// Raises the exception for a failed status: MemoryError for OutOfMemory,
// mio0.Error otherwise, whose message is the status's text after `where`
// and whose `status` is the status's name.
[[noreturn]] void raise(mio0::Status status, const std::string& where)
{
    if (status == mio0::Status::OutOfMemory)
        throw std::bad_alloc();
    const std::string message = where.empty() ? std::string(mio0::status_text(status))
                                              : where + ": " + mio0::status_text(status);
    py::object error = error_type(message, mio0::status_name(status));
    PyErr_SetObject(error_type.ptr(), error.ptr());
    throw py::error_already_set();
}

// An offset or a room: a non-negative integer, any object with __index__.
// Past 2^64 - 1 it saturates there, which no buffer reaches: past the end.
struct Position {
    std::uint64_t value = 0;
    std::string text;
};

Position position_of(const IndexArg& argument, const char* name)
{
    PyObject* const raw = PyNumber_Index(argument.object.ptr());
    if (raw == nullptr) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be an integer, not " +
                             Py_TYPE(argument.object.ptr())->tp_name);
    }
    const auto number = py::reinterpret_steal<py::int_>(raw);
    if (number < py::int_(0))
        throw py::type_error(std::string(name) + " must not be negative");
    Position position{0, py::str(py::handle(number)).cast<std::string>()};
    position.value = PyLong_AsUnsignedLongLong(number.ptr());
    if (PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        position.value = UINT64_MAX;
    }
    return position;
}

std::string at_offset(const Position& offset) { return "offset " + offset.text; }

const char* storage_name(mio0::Storage storage) { return storage == mio0::Storage::Normal ? "MIO0" : "IM0O"; }

std::string block_repr(const mio0::Block& block)
{
    return "mio0.Block(offset=" + std::to_string(block.offset) + ", storage='" + storage_name(block.storage) +
           "', decompressed_size=" + std::to_string(block.decompressed_size) +
           ", stored_length=" + std::to_string(block.stored_length) + ")";
}

// The block at `offset`, or the exception of the status that says why
// there is none.
mio0::Block checked_block_at(const InputView& input, const Position& offset)
{
    mio0::Block block;
    mio0::Status status;
    {
        py::gil_scoped_release unlocked;
        status = mio0::block_at(input.bytes(), offset.value, block);
    }
    if (status != mio0::Status::Ok)
        raise(status, at_offset(offset));
    return block;
}

mio0::Block block_at(const BufferArg& data, const IndexArg& offset_arg)
{
    const InputView input(data);
    return checked_block_at(input, position_of(offset_arg, "offset"));
}

py::bytes decompress(const BufferArg& data, const IndexArg& offset_arg)
{
    const InputView input(data);
    const Position offset = position_of(offset_arg, "offset");
    const mio0::Block block = checked_block_at(input, offset);
    // D is allocated only once the whole block is known to decode: a header
    // alone never decides how much memory is taken.
    py::bytes output = new_bytes(block.decompressed_size);
    mio0::Status status;
    {
        py::gil_scoped_release unlocked;
        status = mio0::decode(input.bytes(), offset.value, bytes_of(output));
    }
    // Fails only when the input changed between the two calls (an mmap
    // written by another process).
    if (status != mio0::Status::Ok)
        raise(status, at_offset(offset));
    return output;
}

std::vector<mio0::Block> blocks(const BufferArg& data)
{
    const InputView input(data);
    std::vector<mio0::Block> found;
    mio0::Status status;
    {
        py::gil_scoped_release unlocked;
        try {
            status = mio0::find_blocks(input.bytes(), [&](const mio0::Block& block) {
                found.push_back(block);
                return true;
            });
        } catch (const std::bad_alloc&) {
            status = mio0::Status::OutOfMemory;
        }
    }
    if (status != mio0::Status::Ok)
        raise(status, "");
    return found;
}

// Encodes `source` into a std::vector, the interpreter lock released by the
// caller; InputTooLarge before anything is allocated.
mio0::Status encode_into(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& block)
{
    const std::size_t bound = mio0::encode_bound(source.size());
    if (bound == 0)
        return mio0::Status::InputTooLarge;
    try {
        block.resize(bound);
    } catch (const std::bad_alloc&) {
        return mio0::Status::OutOfMemory;
    }
    std::size_t written = 0;
    const mio0::Status status = mio0::encode(source, block, written, encode_threads);
    block.resize(written);
    return status;
}

py::bytes compress(const BufferArg& data)
{
    const InputView input(data);
    std::vector<std::uint8_t> block;
    mio0::Status status;
    {
        py::gil_scoped_release unlocked;
        status = encode_into(input.bytes(), block);
    }
    if (status != mio0::Status::Ok)
        raise(status, "");
    py::bytes output = new_bytes(block.size());
    std::memcpy(bytes_of(output).data(), block.data(), block.size());
    return output;
}

[[noreturn]] void raise_does_not_fit(const mio0::Patch& patch, const Position& offset)
{
    const std::string message = at_offset(offset) + ": the new block is " + std::to_string(patch.new_length) +
                                " bytes long, the room " + std::to_string(patch.room) + " bytes";
    py::object error = does_not_fit_type(message, patch.new_length, patch.room);
    PyErr_SetObject(does_not_fit_type.ptr(), error.ptr());
    throw py::error_already_set();
}

py::bytes put_back(const BufferArg& image_object, const IndexArg& offset_arg, const BufferArg& data,
                   const std::optional<IndexArg>& room_arg)
{
    const InputView image(image_object);
    const Position offset = position_of(offset_arg, "offset");
    const InputView input(data);
    // Only None stands for the old block's length: a room given as the
    // library's marker for it is a room past every image, as is any larger.
    const std::uint64_t room = room_arg ? std::min(position_of(*room_arg, "room").value, mio0::room_of_block - 1)
                                        : mio0::room_of_block;
    std::vector<std::uint8_t> block;
    std::vector<std::uint8_t> placed;
    mio0::Patch patch;
    mio0::Status status;
    {
        py::gil_scoped_release unlocked;
        // The old block is checked first, so that an offset without a block
        // fails before the encoding, which may take long.
        mio0::Block old;
        status = mio0::block_at(image.bytes(), offset.value, old);
        if (status == mio0::Status::Ok)
            status = encode_into(input.bytes(), block);
        if (status == mio0::Status::Ok) {
            try {
                placed.resize(mio0::put_back_bound(block.size()));
                status = mio0::put_back(image.bytes(), offset.value, block, room, placed, patch);
            } catch (const std::bad_alloc&) {
                status = mio0::Status::OutOfMemory;
            }
        }
    }
    if (status == mio0::Status::DoesNotFit)
        raise_does_not_fit(patch, offset);
    if (status != mio0::Status::Ok)
        raise(status, at_offset(offset));

    const std::span<const std::uint8_t> old_image = image.bytes();
    py::bytes output = new_bytes(old_image.size());
    const std::span<std::uint8_t> out = bytes_of(output);
    {
        py::gil_scoped_release unlocked;
        // The library placed every changed byte inside the image; the patch
        // is applied to a copy, the image itself is never written.
        std::memcpy(out.data(), old_image.data(), old_image.size());
        std::memcpy(out.data() + patch.offset, placed.data(), patch.write_length);
        std::memset(out.data() + patch.offset + patch.write_length, 0, patch.zero_length);
    }
    return output;
}

py::bytes swap_pairs(const BufferArg& data)
{
    const InputView input(data);
    const std::span<const std::uint8_t> source = input.bytes();
    py::bytes output = new_bytes(source.size());
    const std::span<std::uint8_t> out = bytes_of(output);
    {
        py::gil_scoped_release unlocked;
        std::memcpy(out.data(), source.data(), source.size());
        mio0::swap_pairs(out);
    }
    return output;
}

// The exception classes, defined in Python so that they carry their
// attributes through pickling and behave as any other exception class.
constexpr const char* exception_source = R"(
class Error(ValueError):
    """A MIO0 operation failed; ``str(error)`` tells why.

    ``status`` is the library's name of the cause, such as ``"BadMagic"``,
    ``"Truncated"`` or ``"OutsideImage"``.
    """

    def __init__(self, message, status=None):
        super().__init__(message)
        self.status = status


class DoesNotFit(Error):
    """The new block is longer than the room it may take in the image.

    ``new_length`` is the new block's length in bytes and ``room`` the
    bytes it may take; the image was not changed.
    """

    def __init__(self, message, new_length=None, room=None):
        super().__init__(message, "DoesNotFit")
        self.new_length = new_length
        self.room = room
)";

} // namespace

PYBIND11_MODULE(_mio0, m)
{
    m.doc() = "MIO0 compressed blocks: find, decompress, compress and put back.";

    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = "mio0";
    py::exec(exception_source, scope);
    error_type = py::object(scope["Error"]).release();
    does_not_fit_type = py::object(scope["DoesNotFit"]).release();
    m.attr("Error") = error_type;
    m.attr("DoesNotFit") = does_not_fit_type;
    m.attr("__version__") = mio0::version();

    py::class_<mio0::Block>(m, "Block", R"(A block that decodes, found by block_at() or blocks().

Blocks compare equal when every field is equal, and can be dictionary keys.)")
        .def_readonly("offset", &mio0::Block::offset, "Offset of the block's first byte in the data.")
        .def_property_readonly(
            "storage", [](const mio0::Block& block) { return storage_name(block.storage); },
            "\"MIO0\" for normal storage, \"IM0O\" for pair-swapped storage.")
        .def_readonly("decompressed_size", &mio0::Block::decompressed_size,
                      "Count of bytes the block decompresses to.")
        .def_readonly("stored_length", &mio0::Block::stored_length, "Count of bytes the block takes in the data.")
        .def("__repr__", &block_repr)
        .def("__eq__", [](const mio0::Block& a, const mio0::Block& b) { return a == b; }, py::is_operator())
        .def("__hash__",
             [](const mio0::Block& block) {
                 return py::hash(py::make_tuple(block.offset, static_cast<int>(block.storage),
                                                block.decompressed_size, block.pairs_offset,
                                                block.literals_offset, block.stored_length));
             })
        .attr("__module__") = "mio0";

    m.def("decompress", &decompress, py::arg("data"), py::arg("offset") = 0,
          R"(Decompress the block at ``offset`` of ``data``, in either storage.

``data`` is any object with the buffer protocol (bytes, bytearray,
memoryview, mmap), read in place. Returns the decompressed bytes.
Raises mio0.Error when no block decodes at ``offset``.)");
    m.def("compress", &compress, py::arg("data"),
          R"(Compress ``data`` into one block in normal storage ("MIO0").

The result is the smallest block, the same bytes as mio0-encode writes.
Raises mio0.Error (status "InputTooLarge") for 4294967264 bytes or more.)");
    m.def("block_at", &block_at, py::arg("data"), py::arg("offset"),
          R"(The block at ``offset`` of ``data``, as a mio0.Block.

Raises mio0.Error, with the cause, when no block decodes there.)");
    m.def("blocks", &blocks, py::arg("data"),
          R"(Every block of ``data``, as a list of mio0.Block in increasing order of offset.

A block is listed exactly when it decodes; blocks may overlap. Offsets
from 4294967296 on are not searched.)");
    m.def("put_back", &put_back, py::arg("image"), py::arg("offset"), py::arg("data"),
          py::arg("room") = py::none(),
          R"(A copy of ``image`` with ``data``, compressed, in place of the block at ``offset``.

The new block takes the old block's storage. It may take ``room`` bytes
from ``offset`` (by default the old block's stored length); the rest of
that room is zeroed and nothing outside it changes. The image keeps its
length and is not modified. Raises mio0.DoesNotFit when the block is
longer than the room, mio0.Error for any other cause.)");
    m.def("swap_pairs", &swap_pairs, py::arg("data"),
          R"(A copy of ``data`` with bytes 0 and 1, 2 and 3, and so on exchanged.

With an odd length the last byte stays. This turns a whole image between
normal ("MIO0") and pair-swapped ("IM0O") storage.)");
}
