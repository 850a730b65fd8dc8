#version 300 es
float sum(float a[3]) { return a[0] + a[1] + a[2]; }
void main() {
    float a[3] = float[3](1.0, 2.0, 3.0);
    gl_Position = vec4(sum(a));
}
