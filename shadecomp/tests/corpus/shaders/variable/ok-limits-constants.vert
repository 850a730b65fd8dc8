#version 300 es
void main() {
    float a[gl_MaxVertexAttribs];
    gl_Position = vec4(float(gl_MaxDrawBuffers + gl_MaxTextureImageUnits + gl_MinProgramTexelOffset));
}
