#version 400
void main() {
    double d = 1.0lf;
    dvec2 v = dvec2(d);
    gl_Position = vec4(float(v.x));
}
