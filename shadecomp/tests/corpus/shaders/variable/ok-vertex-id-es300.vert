#version 300 es
void main() {
    gl_Position = vec4(float(gl_VertexID + gl_InstanceID));
    gl_PointSize = 1.0;
}
