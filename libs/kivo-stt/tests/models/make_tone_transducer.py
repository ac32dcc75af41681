#!/usr/bin/python3
"""Writes a tiny NeMo-style transducer that the speech runtime loads: it hears a low tone (energy in
filter-bank bins 0-29) as "a" and a high tone (bins 40-79) as "b".

    make_tone_transducer.py [--streaming] OUT_DIR

With --streaming the encoder is a cache-aware streaming one (it takes and gives back its three
caches unchanged, and reads windows of 8 frames).

OUT_DIR gets encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx and tokens.txt (the names a
model folder of Kivo's has). The weights are written here, not trained:
- the encoder gives, for every frame of 80 log filter-bank energies, two numbers: the mean of the
  low bins less the mean of the high bins, and its opposite;
- the decoder gives the last token as one-hot (the blank as zeros);
- the joiner scores each token as the encoder's number for it, less 100 when the decoder's last
  token is that token (so a held tone gives one token, not one per frame), and the blank as 1.5.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEATURES = 80
OPSET = 13
IR_VERSION = 8


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, str(value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


CACHES = ["cache_last_channel", "cache_last_time", "cache_last_channel_len"]


def encoder(path, streaming):
    weights = np.zeros((2, FEATURES), dtype=np.float32)
    weights[0, 0:30] = 1.0 / 30
    weights[0, 40:80] = -1.0 / 40
    weights[1] = -weights[0]
    nodes = [
        helper.make_node("MatMul", ["w", "audio_signal"], ["outputs"]),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]
    inputs = [
        helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", FEATURES, "T"]),
        helper.make_tensor_value_info("length", TensorProto.INT64, ["N"]),
    ]
    outputs = [
        helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 2, "T"]),
        helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"]),
    ]
    # vocab_size leaves out the blank, as the runtime expects of this family.
    metadata = {"vocab_size": 2, "subsampling_factor": 1, "normalize_type": "NA", "pred_rnn_layers": 1,
                "pred_hidden": 2}
    if streaming:
        for name in CACHES:
            kind, shape = (TensorProto.INT64, ["N"]) if name.endswith("_len") else (TensorProto.FLOAT, ["N", 1, 1, 1])
            nodes.append(helper.make_node("Identity", [name], [name + "_next"]))
            inputs.append(helper.make_tensor_value_info(name, kind, shape))
            outputs.append(helper.make_tensor_value_info(name + "_next", kind, shape))
        metadata.update({"window_size": 8, "chunk_shift": 8})
        for cache in ("cache_last_channel", "cache_last_time"):
            for dim in (1, 2, 3):
                metadata["%s_dim%d" % (cache, dim)] = 1
    graph = helper.make_graph(nodes, "encoder", inputs, outputs, [numpy_helper.from_array(weights, "w")])
    save(graph, path, metadata)


def decoder(path):
    table = np.array([[1, 0], [0, 1], [0, 0]], dtype=np.float32)  # a, b, blank
    graph = helper.make_graph(
        [
            helper.make_node("Gather", ["table", "targets"], ["rows"]),  # [N, 1, 2]
            helper.make_node("Transpose", ["rows"], ["outputs"], perm=[0, 2, 1]),  # [N, 2, 1]
            helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
            helper.make_node("Identity", ["states_in"], ["states_out"]),
            helper.make_node("Identity", ["cells_in"], ["cells_out"]),
        ],
        "decoder",
        [
            helper.make_tensor_value_info("targets", TensorProto.INT32, ["N", 1]),
            helper.make_tensor_value_info("target_length", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("states_in", TensorProto.FLOAT, [1, "N", 2]),
            helper.make_tensor_value_info("cells_in", TensorProto.FLOAT, [1, "N", 2]),
        ],
        [
            helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 2, 1]),
            helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("states_out", TensorProto.FLOAT, [1, "N", 2]),
            helper.make_tensor_value_info("cells_out", TensorProto.FLOAT, [1, "N", 2]),
        ],
        [numpy_helper.from_array(table, "table")],
    )
    save(graph, path)


def joiner(path):
    graph = helper.make_graph(
        [
            helper.make_node("Mul", ["decoder_outputs", "penalty"], ["held"]),
            helper.make_node("Sub", ["encoder_outputs", "held"], ["scores"]),  # [1, 2, 1]
            helper.make_node("Transpose", ["scores"], ["tokens"], perm=[0, 2, 1]),  # [1, 1, 2]
            helper.make_node("Concat", ["tokens", "blank"], ["all"], axis=2),  # [1, 1, 3]
            helper.make_node("Unsqueeze", ["all", "axis"], ["outputs"]),  # [1, 1, 1, 3]
        ],
        "joiner",
        [
            helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, 2, 1]),
            helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, [1, 2, 1]),
        ],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, 3])],
        [
            numpy_helper.from_array(np.array(100.0, dtype=np.float32), "penalty"),
            numpy_helper.from_array(np.full((1, 1, 1), 1.5, dtype=np.float32), "blank"),
            numpy_helper.from_array(np.array([1], dtype=np.int64), "axis"),
        ],
    )
    save(graph, path)


def main():
    args = sys.argv[1:]
    streaming = args[:1] == ["--streaming"]
    if streaming:
        args = args[1:]
    if len(args) != 1:
        sys.exit("usage: make_tone_transducer.py [--streaming] OUT_DIR")
    out = args[0]
    os.makedirs(out, exist_ok=True)
    encoder(os.path.join(out, "encoder.int8.onnx"), streaming)
    decoder(os.path.join(out, "decoder.int8.onnx"))
    joiner(os.path.join(out, "joiner.int8.onnx"))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        f.write("a 0\nb 1\n<blk> 2\n")


if __name__ == "__main__":
    main()
