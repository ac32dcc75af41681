// The square node drawing's shaders and its per-node data, kept apart from the WebGL program class so
// that the packing can be checked without a browser. A square node is two triangles around its centre;
// the fragment stage draws four square bands (ring, border, shell, fill) with the round nodes'
// proportions, measured by the Chebyshev distance from the centre.
import { floatColor } from "sigma/utils";

// The corners of the two triangles, as angles around the centre (the camera angle is added).
export const SQUARE_CORNERS = [
  Math.PI / 4,
  (3 * Math.PI) / 4,
  -Math.PI / 4,
  (3 * Math.PI) / 4,
  -Math.PI / 4,
  (-3 * Math.PI) / 4,
];

// Band widths as parts of the outer half-side, from the outside in; the fill takes what is left.
export const SQUARE_BANDS = { ring: 0.1, border: 0.07, shell: 0.3 } as const;

// Floats per node in the program's buffer: position (2), size, four colours, picking id.
export const SQUARE_STRIDE = 8;

export const SQUARE_UNIFORMS = ["u_sizeRatio", "u_correctionRatio", "u_cameraAngle", "u_matrix"] as const;

// WebGL's constants for the definition (fixed by the standard; the module loads without a browser).
const GL_FLOAT = 0x1406;
const GL_UNSIGNED_BYTE = 0x1401;
const GL_TRIANGLES = 0x0004;

const colourAttribute = (name: string) => ({ name, size: 4, type: GL_UNSIGNED_BYTE, normalized: true });

// The program's definition in sigma's terms; its attributes are read in the order `packSquareNode`
// writes them.
export function squareDefinition() {
  return {
    VERTICES: SQUARE_CORNERS.length,
    VERTEX_SHADER_SOURCE: SQUARE_VERTEX_SHADER,
    FRAGMENT_SHADER_SOURCE: SQUARE_FRAGMENT_SHADER,
    METHOD: GL_TRIANGLES,
    UNIFORMS: SQUARE_UNIFORMS,
    ATTRIBUTES: [
      { name: "a_position", size: 2, type: GL_FLOAT },
      { name: "a_size", size: 1, type: GL_FLOAT },
      colourAttribute("a_ringColor"),
      colourAttribute("a_borderColor"),
      colourAttribute("a_shellColor"),
      colourAttribute("a_fillColor"),
      colourAttribute("a_id"),
    ],
    CONSTANT_ATTRIBUTES: [{ name: "a_angle", size: 1, type: GL_FLOAT }],
    CONSTANT_DATA: SQUARE_CORNERS.map((a) => [a]),
  };
}

// What the vertex stage hands the fragment stage: the offset from the centre in the square's own
// frame (before the camera turns it), the outer half-side, and the colours.
const VARYINGS = /* glsl */ `
varying vec2 v_offset;
varying float v_radius;
#ifdef PICKING_MODE
varying vec4 v_color;
#else
varying vec4 v_ringColor;
varying vec4 v_borderColor;
varying vec4 v_shellColor;
varying vec4 v_fillColor;
#endif
`;

export const SQUARE_VERTEX_SHADER = /* glsl */ `
attribute vec4 a_id;
attribute vec2 a_position;
attribute float a_size;
attribute vec4 a_ringColor;
attribute vec4 a_borderColor;
attribute vec4 a_shellColor;
attribute vec4 a_fillColor;
attribute float a_angle;

uniform mat3 u_matrix;
uniform float u_sizeRatio;
uniform float u_cameraAngle;
uniform float u_correctionRatio;

${VARYINGS}
const float sqrt_8 = sqrt(8.0);

void main() {
  float halfDiagonal = a_size * u_correctionRatio / u_sizeRatio * sqrt_8;
  float angle = a_angle + u_cameraAngle;
  vec2 position = a_position + halfDiagonal * vec2(cos(angle), sin(angle));
  gl_Position = vec4((u_matrix * vec3(position, 1)).xy, 0, 1);
  v_offset = halfDiagonal * vec2(cos(a_angle), sin(a_angle));
  v_radius = halfDiagonal / sqrt(2.0);
  #ifdef PICKING_MODE
  v_color = a_id;
  #else
  v_ringColor = a_ringColor;
  v_borderColor = a_borderColor;
  v_shellColor = a_shellColor;
  v_fillColor = a_fillColor;
  #endif
}
`;

export const SQUARE_FRAGMENT_SHADER = /* glsl */ `
precision highp float;

${VARYINGS}
uniform float u_correctionRatio;

const float bias = 255.0 / 254.0;
const vec4 transparent = vec4(0.0, 0.0, 0.0, 0.0);

void main(void) {
  #ifdef PICKING_MODE
  gl_FragColor = v_color;
  gl_FragColor.a *= bias;
  #else
  float d = max(abs(v_offset.x), abs(v_offset.y));
  float aa = 2.0 * u_correctionRatio;
  float r0 = v_radius;
  float r1 = r0 - ${SQUARE_BANDS.ring.toFixed(2)} * r0;
  float r2 = r1 - ${SQUARE_BANDS.border.toFixed(2)} * r0;
  float r3 = r2 - ${SQUARE_BANDS.shell.toFixed(2)} * r0;
  vec4 ring = v_ringColor;
  vec4 border = v_borderColor;
  vec4 shell = v_shellColor;
  vec4 fill = v_fillColor;
  ring.a *= bias;
  border.a *= bias;
  shell.a *= bias;
  fill.a *= bias;
  if (d > r0) gl_FragColor = transparent;
  else if (d > r0 - aa) gl_FragColor = mix(ring, transparent, (d - r0 + aa) / aa);
  else if (d > r1) gl_FragColor = ring;
  else if (d > r1 - aa) gl_FragColor = mix(border, ring, (d - r1 + aa) / aa);
  else if (d > r2) gl_FragColor = border;
  else if (d > r2 - aa) gl_FragColor = mix(shell, border, (d - r2 + aa) / aa);
  else if (d > r3) gl_FragColor = shell;
  else if (d > r3 - aa) gl_FragColor = mix(fill, shell, (d - r3 + aa) / aa);
  else gl_FragColor = fill;
  #endif
}
`;

export type SquareNodeData = {
  x: number;
  y: number;
  size: number;
  color?: string;
  ringColor?: string;
  borderColor?: string;
  shellColor?: string;
};

const TRANSPARENT = "#00000000";

// Writes one node into the program's buffer at `start`: position, size, the ring, border, shell and
// fill colours (a missing one is fully transparent black), and the picking colour.
export function packSquareNode(array: Float32Array, start: number, pickingColour: number, data: SquareNodeData): void {
  let i = start;
  array[i++] = data.x;
  array[i++] = data.y;
  array[i++] = data.size;
  array[i++] = floatColor(data.ringColor || TRANSPARENT);
  array[i++] = floatColor(data.borderColor || TRANSPARENT);
  array[i++] = floatColor(data.shellColor || TRANSPARENT);
  array[i++] = floatColor(data.color || TRANSPARENT);
  array[i] = pickingColour;
}
