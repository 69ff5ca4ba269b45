#!/usr/bin/python3
"""A stand-in for the bubble model with its real name, input and output: NHWC
[1, 1024, 768, 1] "image" in, [1, 1024, 768, 3] "logits" out. Channel 0 is the input
itself (so pixels brighter than grey 114.5 are bubble pixels), channel 1 is 0 and
channel 2 is the input plus 0.5 (so white bubbles score about 0.93).

usage: make_bubble_model.py OUTPUT_FILE
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main():
    image = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 1024, 768, 1])
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 1024, 768, 3])
    inits = [numpy_helper.from_array(np.array(0.0, np.float32), "zero"),
             numpy_helper.from_array(np.array(0.5, np.float32), "half"),
             numpy_helper.from_array(np.array(1.0, np.float32), "one")]
    nodes = [helper.make_node("Mul", ["image", "one"], ["c0"]),
             helper.make_node("Mul", ["image", "zero"], ["c1"]),
             helper.make_node("Add", ["image", "half"], ["c2"]),
             helper.make_node("Concat", ["c0", "c1", "c2"], ["logits"], axis=3)]
    graph = helper.make_graph(nodes, "bubbles", [image], [logits], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="tarvo-tests")
    onnx.checker.check_model(model)
    onnx.save(model, sys.argv[1])


if __name__ == "__main__":
    main()
