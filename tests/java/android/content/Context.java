package android.content;

public class Context {
  @Override
  public String toString() {
    return "context";
  }
}
