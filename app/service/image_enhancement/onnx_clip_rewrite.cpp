/*
 * Walks an ONNX file as raw protobuf, from model to graph to node, and copies each field through
 * byte for byte except where a Clip node has bounds among its inputs. clipFields cuts a message
 * into fields whose offsets index that same array, and the other functions slice or copy by those
 * offsets. The graph is passed over twice: first to gather the constant floats by name, then to
 * write the output, so a constant may stand after the node that uses it. Nodes and graph are
 * rebuilt from the inside out, since a changed node changes the length prefix of whatever holds
 * it.
 */
#include "app/service/image_enhancement/onnx_clip_rewrite.h"

#include "platform/tarvo_error.h"

#include <QHash>

#include <cstring>
#include <optional>
#include <vector>

namespace {

// One protobuf field as it lies in its message.
struct ClipPbField {
    // The offsets belong to the array the field was parsed from; a nested payload that was cut out
    // with clipPayload counts from zero again.
    quint32 number = 0;
    int wire = 0;
    qsizetype begin = 0;     // first byte of the key
    qsizetype end = 0;       // one past the last byte
    qsizetype payload = 0;   // first byte of a length-delimited payload
    quint64 value = 0;       // varint value, or payload length
};

// Being noreturn, it can end clipReadVarint and the default case below without a value to return.
[[noreturn]] void clipMalformed()
{
    throw FormatError(QStringLiteral("Malformed enhancement model"));
}

// Reads seven bits a byte, lowest group first, and leaves `at` behind the last byte read. The
// bytes AC 02 give 0x2C + (2 << 7) = 300.
quint64 clipReadVarint(const QByteArray& data, qsizetype& at, qsizetype end)
{
    quint64 value = 0;
    // The shift runs 0, 7 ... 63, so ten bytes at most; if the tenth still has its continuation
    // bit set, the value is refused.
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= end) {
            clipMalformed();
        }
        const auto byte = static_cast<uchar>(data[at++]);
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80)) {
            return value;
        }
    }
    clipMalformed();
}

// The fields come back in file order and cover begin to end without a gap, so joining all their
// byte ranges gives the message again. The rewriters depend on this for their verbatim copies.
std::vector<ClipPbField> clipFields(const QByteArray& data, qsizetype begin, qsizetype end)
{
    std::vector<ClipPbField> fields;
    qsizetype at = begin;
    while (at < end) {
        ClipPbField field;
        field.begin = at;
        const quint64 key = clipReadVarint(data, at, end);
        // The low three bits are the wire type and the rest is the field number: key 0x3A (58) is
        // field 7, wire type 2.
        field.number = static_cast<quint32>(key >> 3);
        field.wire = static_cast<int>(key & 7);
        switch (field.wire) {
        case 0:
            field.value = clipReadVarint(data, at, end);
            break;
        case 1:
        case 5: {
            const qsizetype size = field.wire == 1 ? 8 : 4;
            if (end - at < size) {
                clipMalformed();
            }
            field.payload = at;
            at += size;
            break;
        }
        case 2: {
            const quint64 length = clipReadVarint(data, at, end);
            // Compared unsigned and before the cast, so a huge length cannot turn negative and
            // move `at` backwards.
            if (length > quint64(end - at)) {
                clipMalformed();
            }
            field.payload = at;
            field.value = length;
            at += static_cast<qsizetype>(length);
            break;
        }
        default:
            clipMalformed(); // groups are not used by ONNX
        }
        field.end = at;
        fields.push_back(field);
    }
    return fields;
}

QByteArray clipPayload(const QByteArray& data, const ClipPbField& field)
{
    return data.mid(field.payload, static_cast<qsizetype>(field.value));
}

// The reverse of clipReadVarint: 300 is written as AC 02, and zero as a single zero byte.
void clipAppendVarint(QByteArray& out, quint64 value)
{
    while (value >= 0x80) {
        out.append(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(static_cast<char>(value));
}

// Writes key, length and payload. The length is taken from the payload as it is now, so a nested
// message has to be finished before it is passed in.
void clipAppendBytes(QByteArray& out, quint32 number, const QByteArray& payload)
{
    clipAppendVarint(out, (quint64(number) << 3) | 2);
    clipAppendVarint(out, static_cast<quint64>(payload.size()));
    out.append(payload);
}

// The single value of a float scalar tensor, by its data field or raw bytes.
std::optional<float> clipScalar(const QByteArray& tensor, QString* name)
{
    std::optional<float> value;
    bool isFloat = false;
    // In a tensor, field 2 is the data type (1 is float), 4 the float data, 8 the name and 9 the
    // raw bytes. Only a payload of exactly four bytes counts, which leaves out longer tensors.
    for (const ClipPbField& f : clipFields(tensor, 0, tensor.size())) {
        if (f.number == 2 && f.wire == 0) {
            isFloat = f.value == 1;
        } else if (f.number == 8 && f.wire == 2 && name) {
            *name = QString::fromUtf8(clipPayload(tensor, f));
        } else if (f.number == 4 && (f.wire == 5 || (f.wire == 2 && f.value == 4))) {
            // Float data comes either as a bare four-byte field or packed with a length; in both
            // cases `payload` points at the number itself. memcpy is used because that offset need
            // not be aligned for a float.
            float v;
            std::memcpy(&v, tensor.constData() + f.payload, 4);
            value = v;
        } else if (f.number == 9 && f.wire == 2 && f.value == 4) {
            float v; // little-endian, as the format stores it
            std::memcpy(&v, tensor.constData() + f.payload, 4);
            value = v;
        }
    }
    // The type is tested last because protobuf fields may come in any order, so the value can be
    // read before its type is known.
    return isFloat ? value : std::nullopt;
}

// Builds an attribute message from name (field 1), float value (field 2) and type (field 20).
QByteArray clipFloatAttribute(const char* name, float value)
{
    QByteArray out;
    clipAppendBytes(out, 1, QByteArray(name));
    clipAppendVarint(out, (2u << 3) | 5);
    char raw[4];
    std::memcpy(raw, &value, 4);
    out.append(raw, 4);
    // The key 20 << 3 is 160, which no longer fits seven bits and takes two bytes, hence the
    // varint writer.
    clipAppendVarint(out, 20u << 3);
    clipAppendVarint(out, 1); // FLOAT
    return out;
}

// The inputs keep their order because Clip tells its bounds by position: the clipped tensor, then
// min, then max.
struct ClipNode {
    QString opType;
    QStringList inputs;
    QStringList outputs;
    QByteArray valueTensor; // the "value" attribute of a Constant node
};

ClipNode clipReadNode(const QByteArray& node)
{
    ClipNode parsed;
    for (const ClipPbField& f : clipFields(node, 0, node.size())) {
        if (f.wire != 2) {
            continue;
        }
        if (f.number == 1) {
            parsed.inputs.append(QString::fromUtf8(clipPayload(node, f)));
        } else if (f.number == 2) {
            parsed.outputs.append(QString::fromUtf8(clipPayload(node, f)));
        } else if (f.number == 4) {
            parsed.opType = QString::fromUtf8(clipPayload(node, f));
        } else if (f.number == 5) {
            const QByteArray attribute = clipPayload(node, f);
            QByteArray attributeName;
            QByteArray tensor;
            // Name and tensor are both gathered before they are judged, since the name may follow
            // the tensor.
            for (const ClipPbField& a : clipFields(attribute, 0, attribute.size())) {
                if (a.number == 1 && a.wire == 2) {
                    attributeName = clipPayload(attribute, a);
                } else if (a.number == 5 && a.wire == 2) {
                    tensor = clipPayload(attribute, a);
                }
            }
            if (attributeName == "value") {
                parsed.valueTensor = tensor;
            }
        }
    }
    return parsed;
}

QByteArray clipRewriteNode(const QByteArray& node, const QHash<QString, float>& constants)
{
    const ClipNode parsed = clipReadNode(node);
    QByteArray out;
    int inputIndex = 0;
    for (const ClipPbField& f : clipFields(node, 0, node.size())) {
        // The counter moves on input fields alone, thanks to the order of the tests. The first
        // input finds 0 and is copied; later ones are left out.
        if (f.number == 1 && f.wire == 2 && inputIndex++ > 0) {
            continue; // the bounds become attributes
        }
        out.append(node.constData() + f.begin, f.end - f.begin);
    }
    const char* names[] = {"min", "max"};
    // For inputs x, lo, hi with constants lo = 0 and hi = 6, the node keeps x and gains min = 0
    // and max = 6.
    for (int i = 1; i < parsed.inputs.size() && i <= 2; ++i) {
        const auto found = constants.constFind(parsed.inputs[i]);
        if (found != constants.cend()) {
            clipAppendBytes(out, 5, clipFloatAttribute(names[i - 1], found.value()));
        }
    }
    return out;
}

// In a graph, field 1 is a node and field 5 an initializer, the two places where a constant can be
// found. Both are copied to the output as well, even if no node refers to them any more.
QByteArray clipRewriteGraph(const QByteArray& graph, bool& changed)
{
    const std::vector<ClipPbField> fields = clipFields(graph, 0, graph.size());
    QHash<QString, float> constants;
    for (const ClipPbField& f : fields) {
        if (f.wire != 2) {
            continue;
        }
        if (f.number == 5) {
            QString name;
            if (const auto value = clipScalar(clipPayload(graph, f), &name)) {
                constants.insert(name, *value);
            }
        } else if (f.number == 1) {
            const ClipNode node = clipReadNode(clipPayload(graph, f));
            if (node.opType == QLatin1String("Constant") && node.outputs.size() == 1 && !node.valueTensor.isEmpty()) {
                if (const auto value = clipScalar(node.valueTensor, nullptr)) {
                    constants.insert(node.outputs[0], *value);
                }
            }
        }
    }
    QByteArray out;
    for (const ClipPbField& f : fields) {
        if (f.number == 1 && f.wire == 2) {
            const QByteArray node = clipPayload(graph, f);
            const ClipNode parsed = clipReadNode(node);
            // A Clip with a single input has no bounds to move and is copied like any other node.
            if (parsed.opType == QLatin1String("Clip") && parsed.inputs.size() > 1) {
                clipAppendBytes(out, 1, clipRewriteNode(node, constants));
                changed = true;
                continue;
            }
        }
        out.append(graph.constData() + f.begin, f.end - f.begin);
    }
    return out;
}

} // namespace

QByteArray rewriteOnnxClipBounds(const QByteArray& model)
{
    bool changed = false;
    QByteArray out;
    bool sawGraph = false;
    for (const ClipPbField& f : clipFields(model, 0, model.size())) {
        if (f.number == 7 && f.wire == 2) {
            sawGraph = true;
            clipAppendBytes(out, 7, clipRewriteGraph(clipPayload(model, f), changed));
            continue;
        }
        out.append(model.constData() + f.begin, f.end - f.begin);
    }
    // Field 7 of a model is its graph. Empty input has no fields at all, so it ends here too.
    if (!sawGraph) {
        clipMalformed();
    }
    // If no Clip was changed the input itself is returned, not a copy whose length prefixes were
    // written anew.
    return changed ? out : model;
}
