#version 320 es
precision mediump float;
out vec4 c;
void main() {
    gl_SampleMask[0] = gl_SampleMaskIn[0];
    c = vec4(gl_SamplePosition, float(gl_SampleID + gl_NumSamples), 1.0);
}
