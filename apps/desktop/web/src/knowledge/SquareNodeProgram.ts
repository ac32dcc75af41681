// The WebGL program of square nodes (classes drawn square, and the sources): four square bands in the
// ring, border, shell and fill colours, the whole square in the picking colour when picking.
import { NodeProgram, type ProgramInfo } from "sigma/rendering";
import type { NodeDisplayData, RenderParams } from "sigma/types";
import { packSquareNode, squareDefinition, SQUARE_UNIFORMS, type SquareNodeData } from "./squareNode";

type Uniform = (typeof SQUARE_UNIFORMS)[number];

export class SquareNodeProgram extends NodeProgram<Uniform> {
  getDefinition() {
    return squareDefinition();
  }

  processVisibleItem(pickingColour: number, start: number, data: NodeDisplayData) {
    packSquareNode(this.array, start, pickingColour, data as NodeDisplayData & SquareNodeData);
  }

  setUniforms(params: RenderParams, { gl, uniformLocations }: ProgramInfo<Uniform>) {
    gl.uniform1f(uniformLocations.u_sizeRatio, params.sizeRatio);
    gl.uniform1f(uniformLocations.u_correctionRatio, params.correctionRatio);
    gl.uniform1f(uniformLocations.u_cameraAngle, params.cameraAngle);
    gl.uniformMatrix3fv(uniformLocations.u_matrix, false, params.matrix);
  }
}
