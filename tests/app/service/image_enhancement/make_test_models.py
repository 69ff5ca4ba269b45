#!/usr/bin/python3
"""Small stand-ins for the three enhancement models, with their real names, inputs,
outputs and margins. Every convolution is a 3x3 delta, so the whole model moves each
pixel by a known offset and doubles it (nearest neighbour); the tests can then check
placement, margins, edge repetition and seams exactly.

usage: make_test_models.py OUTPUT_FOLDER [--broken]
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def delta_convs(prefix, source, channels, count, dy, dx):
    nodes, inits = [], []
    w = np.zeros((channels, channels, 3, 3), np.float32)
    for c in range(channels):
        w[c, c, dy, dx] = 1.0
    inits.append(numpy_helper.from_array(w, prefix + "_delta"))
    for i in range(count):
        out = f"{prefix}_conv{i}"
        nodes.append(helper.make_node("Conv", [source, prefix + "_delta"], [out], kernel_shape=[3, 3]))
        source = out
    return nodes, inits, source


def nearest_double(prefix, source, channels, output):
    w = np.zeros((channels, channels, 2, 2), np.float32)
    for c in range(channels):
        w[c, c] = 1.0
    init = numpy_helper.from_array(w, prefix + "_up")
    node = helper.make_node("ConvTranspose", [source, prefix + "_up"], [output], kernel_shape=[2, 2], strides=[2, 2])
    return node, init


def clip11(prefix, source, low, high, output):
    """Clip as opset 11 writes it: the bounds are inputs."""
    inits = [numpy_helper.from_array(np.array(low, np.float32), prefix + "_min"),
             numpy_helper.from_array(np.array(high, np.float32), prefix + "_max")]
    return helper.make_node("Clip", [source, prefix + "_min", prefix + "_max"], [output]), inits


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="tarvo-tests")
    onnx.checker.check_model(model)
    onnx.save(model, path)


def rgba_model(path):
    nodes = [helper.make_node("Cast", ["rgba"], ["as_float"], to=TensorProto.FLOAT),
             helper.make_node("Transpose", ["as_float"], ["planar"], perm=[0, 3, 1, 2])]
    convs, inits, core = delta_convs("w", "planar", 4, 7, 0, 0)
    up, up_init = nearest_double("w", core, 4, "doubled")
    clip, clip_inits = clip11("w", "doubled", 0.0, 255.0, "bounded")
    nodes += convs + [up, clip,
                      helper.make_node("Transpose", ["bounded"], ["interleaved"], perm=[0, 2, 3, 1]),
                      helper.make_node("Cast", ["interleaved"], ["output"], to=TensorProto.UINT8)]
    graph = helper.make_graph(
        nodes, "upconv_7_art_scale2",
        [helper.make_tensor_value_info("rgba", TensorProto.UINT8, [1, "h", "w", 4])],
        [helper.make_tensor_value_info("output", TensorProto.UINT8, [1, "h2", "w2", 4])],
        inits + [up_init] + clip_inits)
    save(graph, path)


def float_model(path, name, channels, side, convs_count, dy, dx, output, clip):
    convs, inits, core = delta_convs("f", "input", channels, convs_count, dy, dx)
    up, up_init = nearest_double("f", core, channels, "doubled" if clip else output)
    nodes = convs + [up]
    inits.append(up_init)
    if clip:
        node, clip_inits = clip11("f", "doubled", 0.0, 1.0, output)
        nodes.append(node)
        inits += clip_inits
    out_side = 2 * (side - 2 * convs_count)
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, channels, side, side])],
        [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, channels, out_side, out_side])],
        inits)
    save(graph, path)


def main():
    folder = sys.argv[1]
    rgba_model(folder + "/upconv_7_art_scale2.onnx")
    # RGB float: each output pixel comes from 7 pixels right and down; ACNet's luma from
    # 9 pixels up and 9 to the right.
    float_model(folder + "/upconv_7_art_scale2_float.onnx", "upconv_7_art_scale2_float", 3, 142, 7, 2, 2, "clipped", True)
    float_model(folder + "/acnet_hdn0_2x.onnx", "acnet_hdn0_2x", 1, 210, 9, 0, 2, "output", False)


if __name__ == "__main__":
    main()
